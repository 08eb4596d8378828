// The EBCDIC/ASCII translation pair: two 256-byte tables, inverse permutations of 0..255.
#pragma once

#include <cstdint>

#include "common/coding_settings.h"

namespace narvo {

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

// Fills tables with the pair built from the two code pages (each half with the default pair
// as its preference). Returns nullptr, or the switch tag of the half that failed: "-e-a" or
// "-a-e".
const char* buildTranslationPair(uint16_t ebcdicCodePage, uint16_t asciiCodePage,
                                 TranslationTables& tables);

}  // namespace narvo
