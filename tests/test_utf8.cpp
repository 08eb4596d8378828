// The UTF-8 decoder and encoder against the table of well-formed byte sequences of the Unicode
// standard (its Table 3-7), over every sequence of up to three bytes and a wide sample of four.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "records/utf8.h"

namespace narvo {
namespace {

// The well-formed sequences, as the standard lists them: for each first byte the ranges the
// following bytes must lie in.
struct Row {
    // Both bounds are inclusive, and the ranges of different rows do not overlap, so a first byte
    // matches one row at most.
    uint8_t firstLow, firstHigh;
    // Entry k - 1 bounds byte k of the sequence; entries past length - 1 stay zero and are not
    // consulted.
    uint8_t low[3], high[3];
    unsigned length;
};
// First bytes 80 to C1 and F5 to FF have no row, which makes them rejected at once. The narrowed
// second-byte ranges shut out overlong forms (E0, F0), surrogates (ED) and values above 10FFFF
// (F4).
constexpr Row kWellFormed[] = {
    {0x00, 0x7F, {}, {}, 1},
    {0xC2, 0xDF, {0x80}, {0xBF}, 2},
    {0xE0, 0xE0, {0xA0, 0x80}, {0xBF, 0xBF}, 3},
    {0xE1, 0xEC, {0x80, 0x80}, {0xBF, 0xBF}, 3},
    {0xED, 0xED, {0x80, 0x80}, {0x9F, 0xBF}, 3},
    {0xEE, 0xEF, {0x80, 0x80}, {0xBF, 0xBF}, 3},
    {0xF0, 0xF0, {0x90, 0x80, 0x80}, {0xBF, 0xBF, 0xBF}, 4},
    {0xF1, 0xF3, {0x80, 0x80, 0x80}, {0xBF, 0xBF, 0xBF}, 4},
    {0xF4, 0xF4, {0x80, 0x80, 0x80}, {0x8F, 0xBF, 0xBF}, 4},
};

// Incomplete means the bytes ran out while the sequence was still well formed so far.
enum class Verdict { complete, rejected, incomplete };
struct Expected {
    Verdict verdict;
    unsigned at;  // bytes fed when the sequence completed or was rejected
    // Zero unless the verdict is complete, so that results can be compared field by field.
    uint32_t scalar;
};

// What the table says of the bytes b (fed one by one from the start of a character).
Expected expectedFor(const std::vector<uint8_t>& b) {
    // The input must hold at least one byte, since b[0] is read without a check.
    const Row* row = nullptr;
    for (const Row& r : kWellFormed)
        if (b[0] >= r.firstLow && b[0] <= r.firstHigh) row = &r;
    if (row == nullptr) return {Verdict::rejected, 1, 0};
    for (unsigned k = 1; k < row->length; ++k) {
        // Length is tested one byte at a time, so a bad byte counts before a missing one: E0 80 is
        // rejected at 2 although its third byte is absent, while E2 82 is incomplete.
        if (k >= b.size()) return {Verdict::incomplete, 0, 0};
        if (b[k] < row->low[k - 1] || b[k] > row->high[k - 1]) return {Verdict::rejected, k + 1, 0};
    }
    // Indexed by sequence length, with entry 0 as filler: the mask keeps the payload bits of the
    // first byte.
    static constexpr uint8_t kLeadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    uint32_t scalar = b[0] & kLeadBits[row->length];
    // Each following byte adds six bits. For E2 82 AC the value goes from 2 to 82 to 20AC, in hex.
    for (unsigned k = 1; k < row->length; ++k) scalar = scalar << 6 | (b[k] & 0x3F);
    return {Verdict::complete, row->length, scalar};
}

// Runs the real decoder in the same terms as expectedFor. It stops at the first verdict and
// ignores later bytes, so 41 00 00 is complete at 1.
Expected decoded(const std::vector<uint8_t>& b) {
    uint8_t state = utf8::kAccept;
    uint32_t scalar = 0;
    for (unsigned k = 0; k < b.size(); ++k) {
        state = utf8::step(state, b[k], scalar);
        // Tested after a step, because the starting state is also kAccept and would otherwise look
        // like a finished character.
        if (state == utf8::kAccept) return {Verdict::complete, k + 1, scalar};
        // The partly built scalar is dropped in favour of 0, matching what the table side reports.
        if (state == utf8::kReject) return {Verdict::rejected, k + 1, 0};
    }
    return {Verdict::incomplete, 0, 0};
}

bool same(const Expected& a, const Expected& b) {
    return a.verdict == b.verdict && a.at == b.at && a.scalar == b.scalar;
}

TEST(Utf8Decoder, AgreesWithTheStandardOnEverySequenceOfUpToThreeBytes) {
    // Three nested bytes also cover the shorter sequences, as both sides stop once a character is
    // decided. Four-byte leads with valid following bytes end as incomplete here.
    std::vector<uint8_t> b(3);
    unsigned mismatches = 0;
    for (unsigned b0 = 0; b0 < 256; ++b0) {
        for (unsigned b1 = 0; b1 < 256; ++b1) {
            for (unsigned b2 = 0; b2 < 256; ++b2) {
                b = {static_cast<uint8_t>(b0), static_cast<uint8_t>(b1), static_cast<uint8_t>(b2)};
                // The counter moves only on a mismatch. Ten are printed at most, yet the total
                // keeps counting for the final check.
                if (!same(decoded(b), expectedFor(b)) && ++mismatches <= 10)
                    ADD_FAILURE() << std::hex << b0 << " " << b1 << " " << b2;
            }
        }
    }
    EXPECT_EQ(mismatches, 0u);
}

TEST(Utf8Decoder, AgreesWithTheStandardOnFourByteSequences) {
    // Every first and second byte; third and fourth bytes from the edges of each class.
    const uint8_t edges[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F,
                             0xA0, 0xBF, 0xC0, 0xC2, 0xE0, 0xF4, 0xFF};
    unsigned mismatches = 0;
    // Lower first bytes are decided by the first byte alone, and the three-byte test already runs
    // through them.
    for (unsigned b0 = 0xC0; b0 < 256; ++b0)
        for (unsigned b1 = 0; b1 < 256; ++b1)
            for (uint8_t b2 : edges)
                for (uint8_t b3 : edges) {
                    std::vector<uint8_t> b = {static_cast<uint8_t>(b0), static_cast<uint8_t>(b1),
                                              b2, b3};
                    // The unary plus promotes the bytes to int, so they print as hex numbers
                    // instead of characters.
                    if (!same(decoded(b), expectedFor(b)) && ++mismatches <= 10)
                        ADD_FAILURE() << std::hex << b0 << " " << b1 << " " << +b2 << " " << +b3;
                }
    EXPECT_EQ(mismatches, 0u);
}

TEST(Utf8Decoder, KnownSequences) {
    struct Case {
        std::vector<uint8_t> bytes;
        Verdict verdict;
        unsigned at;
        uint32_t scalar;
    };
    // A rejected case counts the offending byte in its position, so C3 0A gives 2, and bytes after
    // the rejection have no effect.
    const Case cases[] = {
        {{0x41}, Verdict::complete, 1, 0x41},
        {{0xC3, 0xA9}, Verdict::complete, 2, 0xE9},          // é
        {{0xE2, 0x82, 0xAC}, Verdict::complete, 3, 0x20AC},  // €
        {{0xEF, 0xBB, 0xBF}, Verdict::complete, 3, 0xFEFF},  // byte-order mark
        {{0xF0, 0x9F, 0x98, 0x80}, Verdict::complete, 4, 0x1F600},
        {{0xF4, 0x8F, 0xBF, 0xBF}, Verdict::complete, 4, 0x10FFFF},
        {{0x80}, Verdict::rejected, 1, 0},                    // stray continuation byte
        {{0xC0, 0xAF}, Verdict::rejected, 1, 0},              // overlong "/"
        {{0xE0, 0x80, 0xAF}, Verdict::rejected, 2, 0},        // overlong "/"
        {{0xED, 0xA0, 0x80}, Verdict::rejected, 2, 0},        // surrogate D800
        {{0xF4, 0x90, 0x80, 0x80}, Verdict::rejected, 2, 0},  // above 10FFFF
        {{0xF8, 0x88, 0x80, 0x80, 0x80}, Verdict::rejected, 1, 0},
        {{0xC3, 0x0A}, Verdict::rejected, 2, 0},  // cut off by a line end
        {{0xE2, 0x82}, Verdict::incomplete, 0, 0},
    };
    for (const Case& c : cases) {
        const Expected got = decoded(c.bytes);
        EXPECT_TRUE(same(got, {c.verdict, c.at, c.scalar}))
            << "first byte " << std::hex << +c.bytes[0] << ": verdict "
            << static_cast<int>(got.verdict) << " at " << got.at << " scalar " << got.scalar;
    }
}

TEST(Utf8Encoder, KnownFormsAndTheValuesWithoutOne) {
    struct Case {
        uint32_t scalar;
        std::vector<uint8_t> bytes;
    };
    // The values sit on both sides of the length changes, such as 7F and 80 or 7FF and 800. An
    // empty list means the encoder must return length 0, as for surrogates and values past 10FFFF.
    const Case cases[] = {
        {0x00, {0x00}},
        {0x7F, {0x7F}},
        {0x80, {0xC2, 0x80}},
        {0xA7, {0xC2, 0xA7}},
        {0x7FF, {0xDF, 0xBF}},
        {0x800, {0xE0, 0xA0, 0x80}},
        {0x20AC, {0xE2, 0x82, 0xAC}},
        {0xFFFD, {0xEF, 0xBF, 0xBD}},
        {0x10348, {0xF0, 0x90, 0x8D, 0x88}},
        {0x10FFFF, {0xF4, 0x8F, 0xBF, 0xBF}},
        {0xD800, {}},
        {0xDFFF, {}},
        {0x110000, {}},
    };
    for (const Case& c : cases) {
        uint8_t out[4] = {};
        const unsigned n = utf8::encode(c.scalar, out);
        EXPECT_EQ(std::vector<uint8_t>(out, out + n), c.bytes) << std::hex << c.scalar;
    }
}

TEST(Utf8Encoder, EveryScalarValueDecodesBackToItself) {
    unsigned mismatches = 0;
    for (uint32_t s = 0; s <= 0x10FFFF; ++s) {
        // Surrogates have no encoded form, so there would be nothing to decode back.
        if (s >= 0xD800 && s <= 0xDFFF) continue;
        uint8_t out[4];
        const unsigned n = utf8::encode(s, out);
        // The shortest length is worked out separately, since a round trip alone would not show
        // that the encoder chose it.
        const unsigned want = s < 0x80 ? 1 : s < 0x800 ? 2 : s < 0x10000 ? 3 : 4;
        const Expected got = decoded(std::vector<uint8_t>(out, out + n));
        // Requiring completion at exactly n also proves that the decoder used up the whole
        // encoding and did not finish early.
        if ((n != want || !same(got, {Verdict::complete, n, s})) && ++mismatches <= 10)
            ADD_FAILURE() << std::hex << s;
    }
    EXPECT_EQ(mismatches, 0u);
}

}  // namespace
}  // namespace narvo
