// The compressor's string comparison, which compares four symbols at a time: where two
// strings part, for a difference in each of the four places of a group and in the tail, in
// either byte of a symbol, and how the start and the limit bound the answer.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "spack/match_trie.h"

namespace narvo::test {
namespace {

struct AgreeCase {
    uint32_t from;
    uint32_t limit;
    int differAt;       // the first place where the strings differ; -1: nowhere
    Symbol otherValue;  // what the second string holds there
    uint32_t expected;
};

TEST(AgreeingLength, StopsAtTheFirstDifferenceWithinTheLimit) {
    const AgreeCase cases[] = {
        {0, 11, -1, 0, 11},       // equal: two groups and a tail of three
        {0, 8, -1, 0, 8},         // equal: whole groups only
        {0, 11, 0, 0x0042, 0},    // first place of the first group
        {0, 11, 1, 0x0043, 1},    // second place
        {0, 11, 2, 0x0142, 2},    // third place, high byte differs too
        {0, 11, 3, 0x0040, 3},    // fourth place, only the low byte differs
        {0, 11, 6, 0x0141, 6},    // second group, only the high byte differs
        {0, 11, 9, 0x0100, 9},    // in the tail
        {0, 11, 10, 0x0043, 10},  // the last place before the limit
        {0, 5, 7, 0x0043, 5},     // a difference past the limit is not seen
        {3, 11, 2, 0x0044, 11},   // nor one before the start
        {5, 11, 6, 0x0043, 6},    // a start that is not a multiple of four
        {4, 4, 4, 0x0043, 4},     // nothing to compare
        {2, 3, 2, 0x0044, 2},     // only a tail, differing at once
    };
    for (const AgreeCase& c : cases) {
        std::array<Symbol, 16> a{};
        for (uint32_t i = 0; i < a.size(); ++i) a[i] = static_cast<Symbol>(0x0041 + (i % 3));
        std::array<Symbol, 16> b = a;
        if (c.differAt >= 0) {
            ASSERT_NE(a[c.differAt], c.otherValue);
            b[c.differAt] = c.otherValue;
        }
        EXPECT_EQ(agreeingLength(a.data(), b.data(), c.from, c.limit), c.expected)
            << "from " << c.from << " limit " << c.limit << " differing at " << c.differAt;
        EXPECT_EQ(agreeingLength(b.data(), a.data(), c.from, c.limit), c.expected)
            << "swapped, from " << c.from << " limit " << c.limit;
    }
}

}  // namespace
}  // namespace narvo::test
