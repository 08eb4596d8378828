// The country table behind -l, and the lines that report a code page pair.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace narvo {

struct CountryEntry {
    uint16_t ebcdicCodePage;
    uint16_t asciiCodePage;
    const char* code;  // two upper-case letters
    const char* name;
};

// The 40 rows in table order.
std::span<const CountryEntry> countryTable();

// The row a value of -l (the text after the switch letter) names, or nullptr. Only the first
// two characters count, in any case; a shorter value never matches.
const CountryEntry* findCountry(std::string_view value);

// "Codepages: ..." and, when countries use the pair, the country line: the message lines of
// the report of a chosen pair.
std::vector<std::string> codePageReportLines(uint16_t ebcdicCodePage, uint16_t asciiCodePage,
                                             bool decompressing);
// The same for UTF-8 text on the PC side (-u): "Codepages: From UTF-8 To 273 (Unicode -->
// EBCDIC)." or the reverse, and the country line of the pair when a page switch chose it.
std::vector<std::string> unicodeReportLines(uint16_t ebcdicCodePage, uint16_t asciiCodePage,
                                            bool decompressing, bool pageChosen);

}  // namespace narvo
