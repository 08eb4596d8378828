// The LRU dictionary: order of the codes handed out, use counts, and the order in which taken
// back phrases release their components; and the decompressor's queued dictionary against it.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "spack/lru_dictionary.h"

namespace narvo {
namespace {

// The compressor's linked dictionary seen in codes (its entry number is the code + 1), with the
// operations of a decoder that names each phrase by its code: the model the queued dictionary
// is checked against.
class CodedLru {
public:
    static constexpr uint16_t kFirstPhrase = LruDictionary::kFirstPhrase - 1;
    static constexpr uint16_t kLastCode = LruDictionary::kLastEntry - 1;

    bool freeListEmpty() const { return d_.freeListEmpty(); }
    uint16_t takeFree() { return code(d_.takeFree()); }
    uint16_t recycleOldest() { return code(d_.recycleOldest()); }

    // Takes back the oldest unreferenced phrase; it is then neither listed nor free.
    uint16_t takeOldest() {
        d_.recycleOldest();
        return code(d_.takeFree());
    }

    // Defines a code g already taken by takeFree or takeOldest as the join of two codes.
    void defineTaken(uint16_t g, uint16_t previous, uint16_t current) {
        d_.setComponents(entry(g), entry(previous), entry(current));
        d_.addRef(entry(previous));
        d_.addRef(entry(current));
        d_.appendNewest(entry(g));
    }

    // Joins two codes into the next free code, taking back the oldest phrase first when none
    // is free, as the compressor does. Returns the new code.
    uint16_t definePhrase(uint16_t previous, uint16_t current) {
        if (freeListEmpty()) d_.recycleOldest();
        const uint16_t g = takeFree();
        defineTaken(g, previous, current);
        return g;
    }

    uint16_t left(uint16_t c) const { return code(d_.left(entry(c))); }
    uint16_t right(uint16_t c) const { return code(d_.right(entry(c))); }
    // The oldest unreferenced phrase (0 when the recency list is empty).
    uint16_t oldest() const { return d_.oldest() == 0 ? 0 : code(d_.oldest()); }

    // Uses by phrases: a fixed code's link counts one more, so that it is never listed.
    int uses(uint16_t c) const {
        const int16_t link = d_.entry(entry(c)).link;
        if (link >= 0) return 0;
        return c < kFirstPhrase ? -link - 1 : -link;
    }

    // The recency list from oldest to newest.
    std::vector<uint16_t> recency() const {
        std::vector<uint16_t> list;
        for (uint16_t e = d_.oldest(); e != 0 && list.size() < 5000;
             e = static_cast<uint16_t>(d_.entry(e).link))
            list.push_back(code(e));
        return list;
    }

private:
    static uint16_t entry(uint16_t c) { return static_cast<uint16_t>(c + 1); }
    static uint16_t code(uint16_t e) { return static_cast<uint16_t>(e - 1); }
    LruDictionary d_;
};

TEST(LruDictionary, HandsOutPhraseCodesInOrderThenTakesBackTheOldest) {
    CodedLru d;
    const uint16_t a = 65;
    EXPECT_EQ(d.definePhrase(a, a), 258);
    for (uint32_t i = 1; i < LruDictionary::kPhraseCount - 1; ++i) d.definePhrase(a, a);
    EXPECT_EQ(d.definePhrase(a, a), 4095);
    EXPECT_TRUE(d.freeListEmpty());
    // All phrases are unreferenced, so the 3839th takes the oldest: the first.
    EXPECT_EQ(d.definePhrase(a, a), 258);
    EXPECT_EQ(d.recency().front(), 259);
    EXPECT_EQ(d.recency().back(), 258);
}

TEST(LruDictionary, UsesAreCountedPerFieldAndReleasedInOrder) {
    CodedLru d;
    const uint16_t x = d.definePhrase(65, 66);  // 258
    const uint16_t y = d.definePhrase(67, 68);  // 259
    const uint16_t xx = d.definePhrase(x, x);   // 260: two uses of x
    EXPECT_EQ(d.uses(x), 2);
    EXPECT_EQ(d.recency(), (std::vector<uint16_t>{y, xx}));
    const uint16_t xy = d.definePhrase(xx, y);  // 261
    EXPECT_EQ(d.recency(), (std::vector<uint16_t>{xy}));
    // Fill the rest with unreferenced phrases, then take back until xy goes: its left (xx)
    // and right (y) come back at the newest end, left first.
    for (uint32_t i = 4; i < LruDictionary::kPhraseCount; ++i) d.definePhrase(70, 71);
    EXPECT_EQ(d.recycleOldest(), xy);
    std::vector<uint16_t> list = d.recency();
    ASSERT_GE(list.size(), 2u);
    EXPECT_EQ(list[list.size() - 2], xx);
    EXPECT_EQ(list.back(), y);
    // x is still used twice by xx; taking back xx releases both uses and lists x once.
    while (d.oldest() != xx) d.definePhrase(70, 71);
    EXPECT_EQ(d.definePhrase(70, 71), xx);  // reuses the entry just taken back
    list = d.recency();
    ASSERT_GE(list.size(), 2u);
    EXPECT_EQ(list[list.size() - 2], x);
    EXPECT_EQ(std::count(list.begin(), list.end(), x), 1);
    // Fixed codes never enter the list, however often their users are taken back.
    for (uint16_t c : list) EXPECT_GE(c, CodedLru::kFirstPhrase);
    EXPECT_GT(d.uses(70), 0);
}

// Taking the entry first (takeFree, or takeOldest once none is free) and defining it later
// must leave the dictionary exactly as definePhrase does: the same entries handed out, the
// same use counts and the same recency order, through the filling and long after.
TEST(LruDictionary, TakingTheEntryFirstDefinesAsDefinePhraseDoes) {
    CodedLru reference;
    CodedLru taken;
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
    EXPECT_EQ(taken.recency(), reference.recency());
    for (uint16_t c = 1; c <= CodedLru::kLastCode; ++c) {
        EXPECT_EQ(taken.uses(c), reference.uses(c)) << c;
        EXPECT_EQ(taken.left(c), reference.left(c)) << c;
        EXPECT_EQ(taken.right(c), reference.right(c)) << c;
    }
}

// The decompressor's queued dictionary hands out the same entries as the linked one, code for
// code, with the same components: through the filling, many times round the phrase codes,
// with use counts that grow large and phrases whose uses all go at once.
TEST(QueuedLruDictionary, TakesBackWhatTheLinkedDictionaryTakesBack) {
    for (uint32_t seed : {1u, 2u, 3u}) {
        CodedLru reference;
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
        for (uint16_t e = CodedLru::kFirstPhrase; e <= CodedLru::kLastCode; ++e) {
            EXPECT_EQ(queued.left(e), reference.left(e)) << e;
            EXPECT_EQ(queued.right(e), reference.right(e)) << e;
        }
    }
}

}  // namespace
}  // namespace narvo
