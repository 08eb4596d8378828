// The country table behind -l, and the report of the code page pair in use.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace narvo {

struct RunOptions;
class Console;

struct CountryEntry {
    uint16_t ebcdicCodePage;
    uint16_t asciiCodePage;
    const char* code;  // two upper-case letters
    const char* name;
};

// The 40 rows in table order.
std::span<const CountryEntry> countryTable();

// Value of -l: the text after the switch letter.
void parseCountryCode(RunOptions& options, std::string_view value);

// "Codepages: ..." and the country line, through the console's message lines.
void reportCodePages(Console& console, const RunOptions& options);

}  // namespace narvo
