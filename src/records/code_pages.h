// The directory of supported code pages, the character-number table, and the reading of the
// -e and -a values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace narvo {

// Entries of the character-number table; the table itself is generated source.
inline constexpr size_t kCharacterNumberCount = 7772;
extern const int16_t kCharacterNumberTable[kCharacterNumberCount];

struct CodePageInfo {
    uint16_t codePage;
    uint16_t start;     // first entry in the character-number table
    uint8_t firstCode;  // lowest code the table describes
    uint8_t codeCount;  // consecutive codes described (up to 249)
    char kind;          // 'E' for EBCDIC, 'A' for ASCII
};

// The 37 rows in directory order.
std::span<const CodePageInfo> codePageDirectory();
// The 7772 character numbers; -1 where a code carries no numbered character.
std::span<const int16_t> characterNumbers();
// The row of a code page, or nullptr.
const CodePageInfo* findCodePage(uint16_t codePage);

// A value of -e or -a (the text after the switch letter) as the C library's atoi reads it
// (white space, sign, digits), kept to its low 16 bits.
uint16_t readCodePageNumber(std::string_view value);
// The number is a code page of the directory of the given kind ('E' or 'A').
bool isCodePageOfKind(uint16_t codePage, char kind);

}  // namespace narvo
