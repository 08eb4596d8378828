// The built-in default translation pair, all 512 bytes, against its published tables written
// out below row by row (the row is the high digit of the index, the columns the low digits).
#include <gtest/gtest.h>

#include <array>
#include <cstdio>

#include "narvo/narvo.h"
#include "records/translation_tables.h"

namespace {

// To look up EBCDIC 0xC1, take row 12 and column 1, which holds 41, the ASCII "A". EBCDIC 0x25 is
// in row 2, column 5, and gives 0A, the line feed.
const char* const kEbcdicToAscii[16] = {
    "00 01 02 03 CF 09 D3 7F D4 D5 C3 0B 0C 0D 0E 0F",
    "10 11 12 13 C7 B4 08 C9 18 19 CC CD 83 1D D2 1F",
    "81 82 1C 84 86 0A 17 1B 89 91 92 95 A2 05 06 07",
    "E0 EE 16 E5 D0 1E EA 04 8A F6 C6 C2 14 15 C1 1A",
    "20 A6 E1 80 EB 90 9F E2 AB 8B 9B 2E 3C 28 2B 7C",
    "26 A9 AA 9C DB A5 99 E3 A8 9E 21 24 2A 29 3B 5E",
    "2D 2F DF DC 9A DD DE 98 9D AC BA 2C 25 5F 3E 3F",
    "D7 88 94 B0 B1 B2 FC D6 FB 60 3A 23 40 27 3D 22",
    "F8 61 62 63 64 65 66 67 68 69 96 A4 F3 AF AE C5",
    "8C 6A 6B 6C 6D 6E 6F 70 71 72 97 87 CE 93 F1 FE",
    "C8 7E 73 74 75 76 77 78 79 7A EF C0 DA 5B F2 F9",
    "B5 B6 FD B7 B8 B9 E6 BB BC BD 8D D9 BF 5D D8 C4",
    "7B 41 42 43 44 45 46 47 48 49 CB CA BE E8 EC ED",
    "7D 4A 4B 4C 4D 4E 4F 50 51 52 A1 AD F5 F4 A3 8F",
    "5C E7 53 54 55 56 57 58 59 5A A0 85 8E E9 E4 D1",
    "30 31 32 33 34 35 36 37 38 39 B3 F7 F0 FA A7 FF",
};

// The opposite direction, indexed by the ASCII byte: 0x41 is in row 4, column 1, and gives C1, and
// 0x0A gives 25.
const char* const kAsciiToEbcdic[16] = {
    "00 01 02 03 37 2D 2E 2F 16 05 25 0B 0C 0D 0E 0F",
    "10 11 12 13 3C 3D 32 26 18 19 3F 27 22 1D 35 1F",
    "40 5A 7F 7B 5B 6C 50 7D 4D 5D 5C 4E 6B 60 4B 61",
    "F0 F1 F2 F3 F4 F5 F6 F7 F8 F9 7A 5E 4C 7E 6E 6F",
    "7C C1 C2 C3 C4 C5 C6 C7 C8 C9 D1 D2 D3 D4 D5 D6",
    "D7 D8 D9 E2 E3 E4 E5 E6 E7 E8 E9 AD E0 BD 5F 6D",
    "79 81 82 83 84 85 86 87 88 89 91 92 93 94 95 96",
    "97 98 99 A2 A3 A4 A5 A6 A7 A8 A9 C0 4F D0 A1 07",
    "43 20 21 1C 23 EB 24 9B 71 28 38 49 90 BA EC DF",
    "45 29 2A 9D 72 2B 8A 9A 67 56 64 4A 53 68 59 46",
    "EA DA 2C DE 8B 55 41 FE 58 51 52 48 69 DB 8E 8D",
    "73 74 75 FA 15 B0 B1 B3 B4 B5 6A B7 B8 B9 CC BC",
    "AB 3E 3B 0A BF 8F 3A 14 A0 17 CB CA 1A 1B 9C 04",
    "34 EF 1E 06 08 09 77 70 BE BB AC 54 63 65 66 62",
    "30 42 47 57 EE 33 B6 E1 CD ED 36 44 CE CF 31 AA",
    "FC 9E AE 8C DD DC 39 FB 80 AF FD 78 76 B2 9F FF",
};

// Turns the sixteen text rows into a 256-byte table. The parameter is a reference to an array of
// exactly 16 rows, so a table with another number of rows does not compile.
std::array<uint8_t, 256> parsed(const char* const (&rows)[16]) {
    std::array<uint8_t, 256> table{};
    for (int row = 0; row < 16; ++row) {
        const char* text = rows[row];
        for (int column = 0; column < 16; ++column) {
            unsigned value = 0;
            // Each entry takes three characters, two digits and a blank, so column 15 starts at
            // offset 45. "%2x" stops after two digits. A fatal assertion cannot be used in a
            // function that returns a value; an unreadable entry is reported, stays 0 and the loop
            // goes on.
            EXPECT_EQ(std::sscanf(text + 3 * column, "%2x", &value), 1);
            table[static_cast<size_t>(row * 16 + column)] = static_cast<uint8_t>(value);
        }
    }
    return table;
}

void expectTable(const std::array<uint8_t, 256>& actual, const std::array<uint8_t, 256>& expected,
                 const char* what) {
    // The bytes are compared one at a time so that each wrong one is reported with its index in
    // hexadecimal, instead of one failure for the whole table.
    for (size_t i = 0; i < 256; ++i)
        EXPECT_EQ(actual[i], expected[i]) << what << " at 0x" << std::hex << i;
}

}  // namespace

// Checks the pair at two places, the internal tables and the pair the library returns for default
// options. Both are held against the same expected arrays, so a difference between the two shows
// up as a failure of one of them.
TEST(DefaultPair, EveryByteAsPublished) {
    const auto e2a = parsed(kEbcdicToAscii);
    const auto a2e = parsed(kAsciiToEbcdic);
    const narvo::TranslationTables& inner = narvo::defaultTranslationTables();
    expectTable(inner.ebcdicToAscii, e2a, "ebcdicToAscii");
    expectTable(inner.asciiToEbcdic, a2e, "asciiToEbcdic");
    // What the library hands to other programs when no code page is chosen.
    const narvo::TranslationPair pair = narvo::translationPair(narvo::Options{});
    expectTable(pair.ebcdicToAscii, e2a, "library ebcdicToAscii");
    expectTable(pair.asciiToEbcdic, a2e, "library asciiToEbcdic");
}
