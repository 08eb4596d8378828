// The EBCDIC/ASCII translation pair: two 256-byte tables, inverse permutations of 0..255.
#pragma once

#include <array>
#include <cstdint>

namespace narvo {

struct RunOptions;

struct TranslationTables {
    std::array<uint8_t, 256> ebcdicToAscii{};
    std::array<uint8_t, 256> asciiToEbcdic{};
};

// The built-in default pair (also the builder's preference tables).
const TranslationTables& defaultTranslationTables();

// Fills output[256] with the table from one code page to another; false when either code
// page is not in the directory (output is then untouched). preference may be null.
bool buildTranslationTable(uint16_t fromCodePage, uint16_t toCodePage, const uint8_t* preference,
                           uint8_t* output);
// The same, also telling for each source code how it was mapped: codeStates[256] receives
// 1 (matched by character), 2 (taken from the preference table), 3 (mapped to itself) or
// 0 (given a free code by the fill pass). codeStates may be null.
bool buildTranslationTable(uint16_t fromCodePage, uint16_t toCodePage, const uint8_t* preference,
                           uint8_t* output, uint8_t* codeStates);

// Fills options.tables: the default pair, or the pair built from the chosen code pages.
// Appends "-e-a" or "-a-e" to options.switchErrors when a build fails.
void setUpTranslationTables(RunOptions& options);

}  // namespace narvo
