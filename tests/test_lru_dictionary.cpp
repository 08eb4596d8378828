// The LRU dictionary: order of the codes handed out, use counts, and the order in which taken
// back phrases release their components, in both numberings.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "spack/lru_dictionary.h"

namespace narvo {
namespace {

// The recency list from oldest to newest.
std::vector<uint16_t> recency(const LruDictionary& d) {
    std::vector<uint16_t> list;
    for (uint16_t e = d.oldest(); e != 0 && list.size() < 5000;
         e = static_cast<uint16_t>(d.entry(e).link))
        list.push_back(e);
    return list;
}

TEST(LruDictionary, HandsOutPhraseCodesInOrderThenTakesBackTheOldest) {
    for (LruNumbering numbering : {LruNumbering::decompressor, LruNumbering::compressor}) {
        LruDictionary d(numbering);
        const uint16_t a = numbering == LruNumbering::compressor ? 66 : 65;  // code 65
        const uint16_t first = d.firstPhrase();
        EXPECT_EQ(d.definePhrase(a, a), first);
        for (uint32_t i = 1; i < LruDictionary::kPhraseCount - 1; ++i) d.definePhrase(a, a);
        EXPECT_EQ(d.definePhrase(a, a), d.lastEntry());
        EXPECT_TRUE(d.freeListEmpty());
        // All phrases are unreferenced, so the 3839th takes the oldest: the first.
        EXPECT_EQ(d.definePhrase(a, a), first);
        EXPECT_EQ(recency(d).front(), first + 1);
        EXPECT_EQ(recency(d).back(), first);
    }
}

TEST(LruDictionary, UsesAreCountedPerFieldAndReleasedInOrder) {
    LruDictionary d(LruNumbering::decompressor);
    const uint16_t x = d.definePhrase(65, 66);  // 258
    const uint16_t y = d.definePhrase(67, 68);  // 259
    const uint16_t xx = d.definePhrase(x, x);   // 260: two uses of x
    EXPECT_EQ(d.entry(x).link, -2);
    EXPECT_EQ(recency(d), (std::vector<uint16_t>{y, xx}));
    const uint16_t xy = d.definePhrase(xx, y);  // 261
    EXPECT_EQ(recency(d), (std::vector<uint16_t>{xy}));
    // Fill the rest with unreferenced phrases, then take back until xy goes: its left (xx)
    // and right (y) come back at the newest end, left first.
    for (uint32_t i = 4; i < LruDictionary::kPhraseCount; ++i) d.definePhrase(70, 71);
    EXPECT_EQ(d.recycleOldest(), xy);
    std::vector<uint16_t> list = recency(d);
    ASSERT_GE(list.size(), 2u);
    EXPECT_EQ(list[list.size() - 2], xx);
    EXPECT_EQ(list.back(), y);
    // x is still used twice by xx; taking back xx releases both uses and lists x once.
    while (d.oldest() != xx) d.definePhrase(70, 71);
    EXPECT_EQ(d.definePhrase(70, 71), xx);  // reuses the entry just taken back
    list = recency(d);
    ASSERT_GE(list.size(), 2u);
    EXPECT_EQ(list[list.size() - 2], x);
    EXPECT_EQ(std::count(list.begin(), list.end(), x), 1);
    // Fixed codes never enter the list, however often their users are taken back.
    for (uint16_t e : list) EXPECT_GE(e, d.firstPhrase());
    EXPECT_LT(d.entry(70).link, 0);
}

// Taking the entry first (takeFree, or takeOldest once none is free) and defining it later
// must leave the dictionary exactly as definePhrase does: the same entries handed out, the
// same use counts and the same recency order, through the filling and long after.
TEST(LruDictionary, TakingTheEntryFirstDefinesAsDefinePhraseDoes) {
    LruDictionary reference(LruNumbering::decompressor);
    LruDictionary taken(LruNumbering::decompressor);
    std::mt19937 random(7);
    std::vector<uint16_t> defined = {65, 66};
    for (uint32_t step = 0; step < 3 * LruDictionary::kPhraseCount; ++step) {
        // Mostly recent phrases, so that use counts grow and fall, some fixed codes.
        auto pick = [&] {
            if (random() % 4 == 0) return static_cast<uint16_t>(1 + random() % 257);
            const size_t back = std::min<size_t>(defined.size(), 1 + random() % 40);
            return defined[defined.size() - back];
        };
        const uint16_t g = taken.freeListEmpty() ? taken.takeOldest() : taken.takeFree();
        // As in a code stream, a phrase is never made of the entry being defined.
        uint16_t previous = pick();
        while (previous == g) previous = pick();
        uint16_t current = pick();
        while (current == g) current = pick();
        taken.defineTaken(g, previous, current);
        ASSERT_EQ(reference.definePhrase(previous, current), g) << "step " << step;
        defined.push_back(g);
    }
    EXPECT_EQ(recency(taken), recency(reference));
    for (uint16_t e = 1; e <= reference.lastEntry(); ++e) {
        EXPECT_EQ(taken.entry(e).link, reference.entry(e).link) << e;
        EXPECT_EQ(taken.left(e), reference.left(e)) << e;
        EXPECT_EQ(taken.right(e), reference.right(e)) << e;
    }
}

// The decompressor's queued dictionary hands out the same entries as the linked one, code for
// code, with the same components: through the filling, many times round the phrase codes,
// with use counts that grow large and phrases whose uses all go at once.
TEST(QueuedLruDictionary, TakesBackWhatTheLinkedDictionaryTakesBack) {
    for (uint32_t seed : {1u, 2u, 3u}) {
        LruDictionary reference(LruNumbering::decompressor);
        QueuedLruDictionary queued;
        std::mt19937 random(seed);
        std::vector<uint16_t> defined = {65, 66};
        for (uint32_t step = 0; step < 40 * LruDictionary::kPhraseCount; ++step) {
            // Mostly recent phrases, some old ones, some fixed codes; in some stretches the
            // same few phrases again and again.
            const bool narrow = (step / 5000) % 3 == 1;
            auto pick = [&] {
                const uint32_t kind = random() % 8;
                if (kind == 0) return static_cast<uint16_t>(1 + random() % 257);
                const size_t reach = narrow ? 3 : kind == 1 ? 3000 : 40;
                const size_t back = std::min<size_t>(defined.size(), 1 + random() % reach);
                return defined[defined.size() - back];
            };
            const uint16_t g = queued.takeOldest();
            const uint16_t expected =
                reference.freeListEmpty() ? reference.takeOldest() : reference.takeFree();
            ASSERT_EQ(g, expected) << "seed " << seed << " step " << step;
            // As in a code stream, a phrase is never made of the entry being defined.
            auto live = [&](uint16_t e) { return e != g; };
            uint16_t previous = pick();
            while (!live(previous)) previous = pick();
            uint16_t current = pick();
            while (!live(current)) current = pick();
            reference.defineTaken(g, previous, current);
            queued.defineTaken(g, previous, current);
            defined.push_back(g);
        }
        for (uint16_t e = 258; e <= reference.lastEntry(); ++e) {
            EXPECT_EQ(queued.left(e), reference.left(e)) << e;
            EXPECT_EQ(queued.right(e), reference.right(e)) << e;
        }
    }
}

}  // namespace
}  // namespace narvo
