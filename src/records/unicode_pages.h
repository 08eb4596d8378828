// The EBCDIC code pages as Unicode: for each of the 22 pages, the character every byte carries
// in its published definition. The table itself is generated source (unicode_pages.cpp); the
// lookups that UTF-8 text conversion builds from it live in unicode_text.h.
#pragma once

#include <cstddef>
#include <cstdint>

namespace narvo {

inline constexpr size_t kUnicodePageCount = 22;
// The value of a byte that carries no character. U+FFFF is a noncharacter that no page holds.
inline constexpr uint16_t kNoCharacter = 0xFFFF;

struct UnicodePage {
    uint16_t codePage;
    uint16_t characters[256];  // by byte; kNoCharacter where the byte carries none
    // Bit (b % 8) of entry b / 8: byte b decodes to its character, but another byte is the one
    // that character is encoded as.
    uint8_t decodeOnly[32];

    bool isDecodeOnly(uint8_t byte) const { return (decodeOnly[byte >> 3] >> (byte & 7)) & 1; }
};

// In the order of the code page directory.
extern const UnicodePage kUnicodePages[kUnicodePageCount];

// The page of an EBCDIC code page number, or nullptr.
const UnicodePage* findUnicodePage(uint16_t codePage);

}  // namespace narvo
