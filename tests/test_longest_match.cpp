// The compressor's longest match at its limit: no code stands for more than 2047 symbols, the
// most the look-ahead holds. Runs of one byte joined by another grow phrases past that length,
// and the search then meets the limit in each shape of the trie's edges: inside an edge (the
// match falls back to the last string above), at a node reached through a long edge, and on a
// one-symbol edge below a long one. The expected codes come from the test's own model of the
// format: greedy coding, where every phrase is the strings of the two codes sent one after the
// other (so a substring of the input), a string keeps the code it was first defined with, and
// a match is the longest phrase that begins the next at most 2047 symbols.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <unordered_map>
#include <vector>

#include "spack_memory.h"
#include "test_support.h"

namespace narvo::test {
namespace {

constexpr size_t kLongestMatch = 2047;

// The codes of a native file, up to and with the end code.
std::vector<uint16_t> codesOf(const Bytes& file) {
    std::vector<uint16_t> codes;
    uint32_t bits = 0;
    int pending = 0;
    for (size_t i = 4; i < file.size(); ++i) {
        bits = bits << 8 | file[i];
        pending += 8;
        if (pending >= 12) {
            pending -= 12;
            codes.push_back(static_cast<uint16_t>(bits >> pending & 0xFFF));
            if (codes.back() == 0) break;
        }
    }
    return codes;
}

enum class Shape { insideAnEdge, atANodeBelowALongEdge, oneSymbolEdgeBelowALongEdge, other };

// Greedy coding of a symbol string by the format's rules, while no phrase is taken back.
class GreedyModel {
    struct Phrase {
        size_t start, length;
        uint16_t code;
    };

public:
    explicit GreedyModel(std::vector<uint16_t> symbols) : s_(std::move(symbols)) {
        constexpr uint64_t kBase = 1000003;
        prefix_.assign(s_.size() + 1, 0);
        power_.assign(s_.size() + 1, 1);
        for (size_t i = 0; i < s_.size(); ++i) {
            prefix_[i + 1] = prefix_[i] * kBase + s_[i];
            power_[i + 1] = power_[i] * kBase;
        }
    }

    std::vector<uint16_t> codes() {
        std::vector<uint16_t> out;
        size_t i = 0;
        size_t previousStart = 0;
        bool first = true;
        uint16_t next = 258;
        while (i < s_.size()) {
            const size_t limit = std::min(kLongestMatch, s_.size() - i);
            if (limit == kLongestMatch) classify(i);
            uint16_t code = s_[i];
            size_t length = 1;
            for (auto it = lengths_.rbegin(); it != lengths_.rend(); ++it) {
                if (*it > limit || *it <= 1) continue;
                const uint16_t found = lookUp(i, *it);
                if (found != 0) {
                    code = found;
                    length = *it;
                    break;
                }
            }
            if (!first) define(previousStart, i + length - previousStart, next++);
            EXPECT_LT(next, 258 + 2000) << "the model holds no recycling or full trie";
            out.push_back(code);
            first = false;
            previousStart = i;
            i += length;
        }
        out.push_back(0);
        return out;
    }

    const std::map<Shape, int>& shapes() const { return shapes_; }

private:
    uint64_t hashOf(size_t at, size_t length) const {
        return prefix_[at + length] - prefix_[at] * power_[length];
    }
    bool same(size_t a, size_t b, size_t length) const {
        return std::equal(s_.begin() + static_cast<long>(a),
                          s_.begin() + static_cast<long>(a + length),
                          s_.begin() + static_cast<long>(b));
    }
    uint16_t lookUp(size_t at, size_t length) const {
        auto range = phrases_.equal_range(key(hashOf(at, length), length));
        for (auto it = range.first; it != range.second; ++it)
            if (same(it->second.start, at, length)) return it->second.code;
        return 0;
    }
    static uint64_t key(uint64_t hash, size_t length) { return hash * 4099 + length; }

    // A new phrase: the string from the start of the previous code to the end of this one.
    // A string already held keeps its code.
    void define(size_t start, size_t length, uint16_t code) {
        list_.push_back({start, length, code});
        if (lookUp(start, length) != 0) return;
        phrases_.insert({key(hashOf(start, length), length), Phrase{start, length, code}});
        lengths_.insert(length);
    }

    // Where the limit of 2047 symbols at position `at` lies in the trie of the phrases: a
    // depth is a node of the trie when a phrase ends there or phrases part there.
    void classify(size_t at) {
        bool reaches = false;
        for (const Phrase& p : list_)
            if (p.length >= kLongestMatch && lookUpPrefix(p, at, kLongestMatch)) reaches = true;
        if (!reaches) return;
        auto isNode = [&](size_t depth) {
            if (lookUp(at, depth) != 0) return true;
            std::set<uint16_t> following;
            for (const Phrase& p : list_)
                if (p.length > depth && lookUpPrefix(p, at, depth))
                    following.insert(s_[p.start + depth]);
            return following.size() >= 2;
        };
        const bool coded = lookUp(at, kLongestMatch) != 0;
        Shape shape = Shape::other;
        if (!coded && !isNode(kLongestMatch))
            shape = Shape::insideAnEdge;
        else if (coded && !isNode(kLongestMatch - 1))
            shape = Shape::atANodeBelowALongEdge;
        else if (coded && isNode(kLongestMatch - 1) && !isNode(kLongestMatch - 2))
            shape = Shape::oneSymbolEdgeBelowALongEdge;
        ++shapes_[shape];
    }
    bool lookUpPrefix(const Phrase& p, size_t at, size_t length) const {
        return hashOf(p.start, length) == hashOf(at, length) && same(p.start, at, length);
    }

    std::vector<uint16_t> s_;
    std::vector<uint64_t> prefix_, power_;
    std::unordered_multimap<uint64_t, Phrase> phrases_;
    std::vector<Phrase> list_;  // every phrase defined, duplicates too
    std::set<size_t> lengths_;
    std::map<Shape, int> shapes_;
};

// Runs of one letter, each after a separator byte used nowhere else, so that a code begins
// with the run. A run greedily coded as two codes defines a phrase of their sum: the first run
// of 2583 gives the Fibonacci lengths up to 1597 (codes 1, 1, 2, ... 987), and each later run
// is the longest length held below it plus one held exactly. So the letter 'a' gets a phrase of
// 2047 = 1974 + 73 reached through a long edge, 'd' phrases of 2046 = 1974 + 72 and 2047 =
// 2046 + 1, the last on a one-symbol edge, and 'c' none of 2047 but one of 3948 = 1974 + 1974,
// whose edge the limit cuts. A last run of each letter then meets the limit.
Bytes constructedInput() {
    const std::vector<std::pair<uint8_t, std::vector<size_t>>> runs{
        {'a', {2583, 1974, 68, 73, 2047, 3000}},
        {'c', {2583, 1974, 3948, 5000}},
        {'d', {2583, 1974, 68, 4, 72, 73, 2046, 2047, 3000}},
    };
    Bytes input;
    uint8_t separator = 0x80;
    for (const auto& [letter, lengths] : runs) {
        for (size_t length : lengths) {
            input.push_back(separator++);
            input.insert(input.end(), length, letter);
        }
    }
    input.push_back(separator);
    return input;
}

// Runs of 'a' of uneven lengths joined by 'b': longer matches of every kind on the way.
Bytes randomRuns(uint32_t seed) {
    std::mt19937 random(seed);
    Bytes input;
    while (input.size() < 60000) {
        input.insert(input.end(), 1 + random() % 4000, 'a');
        input.push_back('b');
    }
    return input;
}

TEST(LongestMatch, CodesAtTheLimitOf2047SymbolsInEveryShapeOfTheTrie) {
    std::map<Shape, int> seen;
    std::vector<Bytes> inputs{constructedInput()};
    for (uint32_t seed = 1; seed <= 4; ++seed) inputs.push_back(randomRuns(seed));
    for (size_t n = 0; n < inputs.size(); ++n) {
        SCOPED_TRACE("input " + std::to_string(n));
        std::vector<uint16_t> symbols;
        for (uint8_t b : inputs[n]) symbols.push_back(static_cast<uint16_t>(b + 1));
        GreedyModel model(symbols);
        const std::vector<uint16_t> expected = model.codes();
        for (const auto& [shape, count] : model.shapes()) seen[shape] += count;
        const std::vector<uint16_t> codes = codesOf(compressBytes(inputs[n], {Mode::native}).bytes);
        ASSERT_EQ(codes.size(), expected.size());
        for (size_t i = 0; i < codes.size(); ++i) ASSERT_EQ(codes[i], expected[i]) << "code " << i;
    }
    EXPECT_GT(seen[Shape::insideAnEdge], 0);
    EXPECT_GT(seen[Shape::atANodeBelowALongEdge], 0);
    EXPECT_GT(seen[Shape::oneSymbolEdgeBelowALongEdge], 0);
}

}  // namespace
}  // namespace narvo::test
