// Tests of the country table, the -l value and the code page report.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "driver/command_line.h"
#include "driver/console.h"
#include "driver/report_output.h"
#include "driver/run_options.h"
#include "records/code_pages.h"
#include "records/countries.h"

namespace narvo {
namespace {

// What reportCodePages prints for the options, through a console on a temporary stream.
std::string report(RunOptions& options) {
    // The temporary stream has no name and is deleted when it is closed, so each call reads back
    // only what its own console printed.
    std::FILE* out = std::tmpfile();
    Console console(out, options);
    reportCodePages(console, options);
    // C requires a flush or a reposition between writing a stream and reading it. The text is read
    // back through the same FILE that the console wrote to.
    std::fflush(out);
    std::string text;
    std::rewind(out);
    // The character is held in an int so that EOF stays distinct from a byte 0xFF.
    for (int c; (c = std::fgetc(out)) != EOF;) text.push_back(static_cast<char>(c));
    std::fclose(out);
    return text;
}

// Compares each row with the code page list and with the whole table, itself included. Several
// rows may share a two-letter code, but they must then name the same pair, so that a lookup by
// code gives one answer whichever row it meets first.
TEST(CountryTable, FortyRowsOfListedCodePagesAndConsistentSharedCodes) {
    auto table = countryTable();
    ASSERT_EQ(table.size(), 40u);
    EXPECT_STREQ(table.front().name, "Albania");
    EXPECT_STREQ(table.back().name, "Yugoslavia");
    for (const CountryEntry& row : table) {
        SCOPED_TRACE(row.name);
        const CodePageInfo* e = findCodePage(row.ebcdicCodePage);
        const CodePageInfo* a = findCodePage(row.asciiCodePage);
        // The assertions leave the test on a null entry, because the kind checks below dereference
        // both pointers.
        ASSERT_NE(e, nullptr);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(e->kind, 'E');
        EXPECT_EQ(a->kind, 'A');
        ASSERT_EQ(std::string(row.code).size(), 2u);
        for (const CountryEntry& other : table) {
            // One side is made a std::string so that the letters are compared; == on two C strings
            // would compare addresses.
            if (std::string(other.code) == row.code) {
                EXPECT_EQ(other.ebcdicCodePage, row.ebcdicCodePage);
                EXPECT_EQ(other.asciiCodePage, row.asciiCodePage);
            }
        }
    }
}

// Letter case is ignored and anything after the second letter is dropped, so "usa" selects the
// same pair as "us". "u s" fails because its second character is a blank, not because of its
// length.
TEST(CountryCode, SelectsThePairOfTheFirstTwoLetters) {
    struct Case {
        const char* value;
        uint16_t ebcdic;
        uint16_t ascii;  // 0 and 0 for an error
    };
    const Case cases[] = {
        {"us", 37, 437},    {"US", 37, 437},   {"uS", 37, 437},  {"usa", 37, 437},
        {"ge", 273, 850},   {"de", 277, 850},  {"sp", 284, 850}, {"ch", 836, 1042},
        {"ja", 1027, 1041}, {"ko", 833, 1040}, {"ta", 37, 1043}, {"ru", 1025, 866},
        {"u", 0, 0},        {"", 0, 0},        {"xx", 0, 0},     {"u s", 0, 0},
        {"1a", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("-l") + c.value);
        // Fresh options for each value keep an error recorded for one case out of the next.
        RunOptions options;
        parseCountryCode(options, c.value);
        EXPECT_EQ(options.ebcdicCodePage, c.ebcdic);
        EXPECT_EQ(options.asciiCodePage, c.ascii);
        EXPECT_FALSE(options.useDefaultTables);
        // A zero ASCII code page marks an error row. The recorded text is the bare switch "-l",
        // without the value that was refused.
        EXPECT_EQ(options.switchErrors, c.ascii ? "" : "-l");
    }
}

// The switches act in the order given. "sp" sets 284/850, the ASCII switch then replaces only 850
// by 437, and "fr" overwrites both halves with 297/850, so the 437 is lost.
TEST(CountryCode, CodePageSwitchesOverrideTheirHalf) {
    RunOptions options;
    parseCountryCode(options, "sp");
    parseAsciiCodePage(options, "437");
    EXPECT_EQ(options.ebcdicCodePage, 284);
    EXPECT_EQ(options.asciiCodePage, 437);
    parseCountryCode(options, "fr");  // a later -l sets both again
    EXPECT_EQ(options.ebcdicCodePage, 297);
    EXPECT_EQ(options.asciiCodePage, 850);
    EXPECT_EQ(options.switchErrors, "");
}

// Compression names the ASCII page first and decompression the EBCDIC page first. Page 37 is
// padded to "037", while four-digit pages print as they are. Countries are matched on both halves:
// 37/437 and 37/850 share the EBCDIC page but list different countries.
TEST(CodePageReport, LinesForCompressionAndDecompression) {
    struct Case {
        uint16_t ebcdic;
        uint16_t ascii;
        bool decompress;
        const char* expected;
    };
    // One match gives "Country:", several give "Countries:", and a pair without a match, such as
    // 37/852, gives no second line at all.
    const Case cases[] = {
        {37, 437, false,
         "Codepages: From 437 To 037 (ASCII --> EBCDIC).\n"
         "Countries: Australia, New Zealand, South Africa, United States.\n"},
        {297, 850, true, "Codepages: From 297 To 850 (EBCDIC --> ASCII).\nCountry: France.\n"},
        {500, 850, false,
         "Codepages: From 850 To 500 (ASCII --> EBCDIC).\nCountries: Belgium, Switzerland.\n"},
        {37, 850, false,
         "Codepages: From 850 To 037 (ASCII --> EBCDIC).\nCountries: Brazil, Canada, Netherlands, "
         "Portugal.\n"},
        {836, 1042, true, "Codepages: From 836 To 1042 (EBCDIC --> ASCII).\nCountry: China.\n"},
        {37, 852, false, "Codepages: From 852 To 037 (ASCII --> EBCDIC).\n"},
        {1025, 866, true, "Codepages: From 1025 To 866 (EBCDIC --> ASCII).\nCountry: Russia.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.ebcdic) + "/" + std::to_string(c.ascii));
        RunOptions options;
        // The pair is set directly because 37/852 belongs to no country and could not come from a
        // -l value.
        options.ebcdicCodePage = c.ebcdic;
        options.asciiCodePage = c.ascii;
        options.decompress = c.decompress;
        options.compress = !c.decompress;
        // Strip the centring so the case table holds the texts alone.
        std::string text = report(options), plain;
        // Removes each carriage return with the blanks right after it; blanks inside the text
        // stay. For "\r  Ab" the inner loop stops with i on the last blank, index 2, and the outer
        // ++i then moves to the "A" at index 3.
        for (size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\r') {
                while (i + 1 < text.size() && text[i + 1] == ' ') ++i;
                continue;
            }
            plain.push_back(text[i]);
        }
        EXPECT_EQ(plain, c.expected);
    }
}

// The "pl" pair, 852/870, is shared by six countries. A country added to that pair changes both
// the expected text and its length here.
TEST(CodePageReport, LongestCountryListIsOneCentredLineAndQuietPrintsNothing) {
    RunOptions options;
    parseCountryCode(options, "pl");
    options.compress = true;
    const std::string longest =
        "Countries: Albania, Czechoslovakia, Hungary, Poland, Romania, Yugoslavia.";
    EXPECT_EQ(longest.size(), 73u);
    EXPECT_EQ(report(options),
              centredLine("Codepages: From 852 To 870 (ASCII --> EBCDIC).") + centredLine(longest));
    // The same options are used again, so only the quiet switch can account for the empty output.
    options.quiet = true;
    EXPECT_EQ(report(options), "");
}

}  // namespace
}  // namespace narvo
