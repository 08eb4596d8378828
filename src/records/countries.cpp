// The country table behind -l, the lookup of its value, and the report of a code page pair
// with the countries that use it.
#include "records/countries.h"

#include <array>
#include <cstdio>
#include <string>

namespace narvo {

namespace {

// Table order decides the order of names in the report. Rows sharing a code share a pair.
// clang-format off
constexpr std::array<CountryEntry, 40> kCountries{{
    {870, 852, "AL", "Albania"},
    {420, 864, "AR", "Arabic"},
    {37, 437, "US", "Australia"},
    {273, 850, "GE", "Austria"},
    {500, 850, "BE", "Belgium"},
    {37, 850, "BR", "Brazil"},
    {1025, 855, "BU", "Bulgaria"},
    {37, 850, "CA", "Canada"},
    {836, 1042, "CH", "China"},
    {870, 852, "CZ", "Czechoslovakia"},
    {277, 850, "DE", "Denmark"},
    {278, 850, "FI", "Finland"},
    {297, 850, "FR", "France"},
    {273, 850, "GE", "Germany"},
    {875, 869, "GR", "Greece"},
    {870, 852, "HU", "Hungary"},
    {871, 850, "IC", "Iceland"},
    {285, 850, "IR", "Ireland"},
    {424, 862, "IS", "Israel"},
    {280, 850, "IT", "Italy"},
    {1027, 1041, "JA", "Japan"},
    {833, 1040, "KO", "Korea"},
    {37, 850, "NE", "Netherlands"},
    {37, 437, "NZ", "New Zealand"},
    {277, 850, "NO", "Norway"},
    {918, 868, "PA", "Pakistan"},
    {870, 852, "PL", "Poland"},
    {37, 850, "PR", "Portugal"},
    {870, 852, "RO", "Romania"},
    {1025, 866, "RU", "Russia"},
    {37, 437, "SA", "South Africa"},
    {284, 850, "SP", "Spain"},
    {278, 850, "SE", "Sweden"},
    {500, 850, "SI", "Switzerland"},
    {37, 1043, "TA", "Taiwan"},
    {838, 874, "TH", "Thailand"},
    {1026, 857, "TU", "Turkey"},
    {285, 850, "UK", "United Kingdom"},
    {37, 437, "US", "United States"},
    {870, 852, "YU", "Yugoslavia"},
}};
// clang-format on

char upperCase(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// A code page number with at least three digits.
std::string pageText(uint16_t codePage) {
    // The largest uint16_t, 65535, takes five digits and a terminating null, so eight bytes hold
    // any value without truncation.
    char text[8];
    // The width pads with zeros but never cuts: 37 becomes "037", while 1026 stays "1026".
    std::snprintf(text, sizeof text, "%03u", static_cast<unsigned>(codePage));
    return text;
}

}  // namespace

// The span views a constant table with static storage, so it stays valid for the whole run, as do
// the row pointers from findCountry.
std::span<const CountryEntry> countryTable() { return kCountries; }

// Scans the whole table and keeps the last match, which matters for the two codes that occur
// twice: "ge" gives Germany rather than Austria, and "us" gives United States rather than
// Australia. The page pair is the same either way, so only the row's name depends on this.
const CountryEntry* findCountry(std::string_view value) {
    // Must come before the two reads below, which would otherwise run past the end of a short
    // value.
    if (value.size() < 2) return nullptr;
    const char first = upperCase(value[0]);
    const char second = upperCase(value[1]);
    const CountryEntry* found = nullptr;
    for (const CountryEntry& row : kCountries) {
        if (row.code[0] == first && row.code[1] == second) found = &row;
    }
    return found;
}

// The EBCDIC page comes first in the arguments whatever the direction; only decompressing turns
// the text around. Both are plain uint16_t, so a swapped call would still compile and find no
// country.
std::vector<std::string> codePageReportLines(uint16_t ebcdicCodePage, uint16_t asciiCodePage,
                                             bool decompressing) {
    std::vector<std::string> lines;
    std::string pages = "Codepages: From ";
    if (decompressing) {
        pages +=
            pageText(ebcdicCodePage) + " To " + pageText(asciiCodePage) + " (EBCDIC --> ASCII).";
    } else {
        pages +=
            pageText(asciiCodePage) + " To " + pageText(ebcdicCodePage) + " (ASCII --> EBCDIC).";
    }
    lines.push_back(pages);

    std::string names;
    int matches = 0;
    for (const CountryEntry& row : kCountries) {
        // Both pages must match: 37 with 437 lists Australia, New Zealand, South Africa and United
        // States, but not Brazil, which pairs 37 with 850.
        if (row.ebcdicCodePage != ebcdicCodePage || row.asciiCodePage != asciiCodePage) continue;
        if (matches > 0) names += ", ";
        names += row.name;
        ++matches;
    }
    // A pair that no row holds, such as 500 with 437, is reported by the pages line alone.
    if (matches == 0) return lines;
    names += ".";
    // One match gives "Country: Iceland." for 871 with 850; several give the plural label.
    lines.push_back((matches == 1 ? "Country: " : "Countries: ") + names);
    return lines;
}

std::vector<std::string> unicodeReportLines(uint16_t ebcdicCodePage, uint16_t asciiCodePage,
                                            bool decompressing, bool pageChosen) {
    std::vector<std::string> lines =
        codePageReportLines(ebcdicCodePage, asciiCodePage, decompressing);
    // Replaces only the pages line, which codePageReportLines adds first in every case, so front()
    // always exists. A country line behind it is kept.
    lines.front() =
        decompressing
            ? "Codepages: From " + pageText(ebcdicCodePage) + " To UTF-8 (EBCDIC --> Unicode)."
            : "Codepages: From UTF-8 To " + pageText(ebcdicCodePage) + " (Unicode --> EBCDIC).";
    // Without a page switch no pair was chosen, so none names a country.
    if (!pageChosen) lines.resize(1);
    return lines;
}

}  // namespace narvo
