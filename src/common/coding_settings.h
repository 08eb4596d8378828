// What the codecs read and set: the mode, the host record format, the translation pair and
// the sizes of the bit-stream buffers and of the expansion stack. The program's RunOptions
// extends it; the library fills one from its Options for each coding.
#pragma once

#include <array>
#include <cstdint>

#include "common/build_settings.h"

namespace narvo {

// The EBCDIC/ASCII translation pair: two 256-byte tables, inverse permutations of 0..255.
struct TranslationTables {
    std::array<uint8_t, 256> ebcdicToAscii{};
    std::array<uint8_t, 256> asciiToEbcdic{};
};

struct CodingSettings {
    bool hostCompatible = true;   // host formats (clear: native mode)
    bool textMode = true;         // host text (clear: host binary or native)
    bool variableRecords = true;  // host records of variable (set) or fixed length
    // Host record length in bytes: the fixed length, the header's value after the header
    // check, or the longest line after host text compression.
    uint32_t recordLength = 256;
    TranslationTables tables;  // the pair in use
    // UTF-8 text on the PC side of host text mode (-u): the EBCDIC code page its characters go
    // to and come from; 0 for text in a PC code page, through the translation pair.
    uint16_t unicodeCodePage = 0;
    // Host binary records with descriptor words on the PC side (-r): each record preceded by
    // its length plus 4 as a big-endian halfword and a zero halfword.
    bool rdwRecords = false;
    uint32_t streamBufferSize = kMaxStreamBufferSize;
    uint32_t expansionStackSize = kMaxExpansionStackSize;
};

}  // namespace narvo
