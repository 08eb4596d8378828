// Tests of the code page directory, the character-number table, the -e and -a values and the
// translation table builder.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <set>
#include <string>
#include <vector>

#include "driver/command_line.h"
#include "driver/run_options.h"
#include "host_tools.h"
#include "records/code_pages.h"
#include "records/translation_tables.h"
#include "test_support.h"

namespace narvo {
namespace {

// Expected values for one directory row. Both ends of the range are included, so the numbered
// count plus the codes listed in unnumbered must make lastCode - firstCode + 1: for 437 that is
// 162 + 87 = 249. The rows stand in directory order, because the directory test pairs the two
// lists by index.
struct DirectoryFact {
    uint16_t codePage;
    char kind;
    int firstCode;
    int lastCode;
    int numbered;
    const char* unnumbered;  // decimal codes and ranges, or "none"
};

// The published facts of every row: range, numbered count and the codes without a number.
// clang-format off
const DirectoryFact kFacts[] = {
    {437, 'A', 7, 255, 162, "8-19, 22-31, 127, 158-159, 169, 176-223, 236-237, 239-240, 242-245, 247, 249, 251-252, 254"},
    {850, 'A', 7, 255, 194, "8-19, 22-31, 127, 159, 176-180, 185-188, 191-197, 200-206, 217-220, 223, 244-245, 254"},
    {852, 'A', 7, 255, 195, "8-19, 22-31, 127, 170, 176-180, 185-188, 191-197, 200-206, 217-220, 223, 245, 254"},
    {855, 'A', 7, 255, 196, "8-19, 22-31, 127, 176-180, 185-188, 191-197, 200-206, 217-220, 223, 253-254"},
    {857, 'A', 7, 255, 192, "8-19, 22-31, 127, 176-180, 185-188, 191-197, 200-206, 213, 217-220, 223, 231, 242, 244-245, 254"},
    {862, 'A', 7, 255, 162, "8-19, 22-31, 127, 158-159, 169, 176-223, 236-237, 239-240, 242-245, 247, 249, 251-252, 254"},
    {864, 'A', 20, 253, 202, "22-31, 127, 130-143, 145-146, 150, 155-156, 166-167"},
    {866, 'A', 7, 255, 175, "8-19, 22-31, 127, 176-223, 249, 251, 254"},
    {868, 'A', 7, 255, 196, "8-19, 22-31, 127, 176-180, 185-188, 191-197, 200-206, 217-220, 223, 253-254"},
    {869, 'A', 7, 255, 187, "8-19, 22-31, 127-133, 135, 147-148, 176-180, 185-188, 191-197, 200-206, 217-220, 223, 245, 254"},
    {874, 'A', 32, 255, 191, "127-159"},
    {1040, 'A', 32, 255, 152, "127, 129-191, 224-225, 232-233, 240-241, 248-249"},
    {1041, 'A', 32, 255, 163, "127, 129-159, 224-252"},
    {1042, 'A', 32, 255, 99, "127, 129-252"},
    {1043, 'A', 32, 254, 98, "127, 129-252"},
    {37, 'E', 64, 254, 191, "none"},
    {273, 'E', 64, 254, 191, "none"},
    {277, 'E', 64, 254, 191, "none"},
    {278, 'E', 64, 254, 191, "none"},
    {280, 'E', 64, 254, 191, "none"},
    {284, 'E', 64, 254, 191, "none"},
    {285, 'E', 64, 254, 191, "none"},
    {290, 'E', 64, 249, 163, "87, 89, 106, 156, 202-207, 218-223, 225, 234-239"},
    {297, 'E', 64, 254, 191, "none"},
    {420, 'E', 64, 254, 182, "83-84, 182-183, 204, 206, 225, 236, 250"},
    {424, 'E', 64, 250, 153, "112, 114-115, 117-119, 128, 140-142, 154-156, 158, 170-174, 203-207, 219-223, 235-239"},
    {500, 'E', 64, 254, 191, "none"},
    {833, 'E', 64, 249, 152, "65, 81, 113, 144, 177, 179-185, 189-191, 202-207, 218-223, 225, 234-239"},
    {836, 'E', 64, 249, 100, "65-73, 81-89, 98-105, 112-120, 128, 138-144, 154-159, 170-175, 177, 179-185, 188-191, 202-207, 218-223, 225, 234-239"},
    {838, 'E', 64, 254, 191, "none"},
    {870, 'E', 64, 254, 191, "none"},
    {871, 'E', 64, 254, 191, "none"},
    {875, 'E', 64, 254, 185, "220, 225, 236-237, 252-253"},
    {918, 'E', 64, 254, 191, "none"},
    {1025, 'E', 64, 254, 191, "none"},
    {1026, 'E', 64, 254, 191, "none"},
    {1027, 'E', 64, 249, 163, "65, 106, 128, 144, 202-207, 218-223, 225, 234-239"},
};
// clang-format on

std::set<int> parseCodes(const std::string& text) {
    std::set<int> codes;
    if (text == "none") return codes;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find(',', pos);
        if (end == std::string::npos) end = text.size();
        std::string part = text.substr(pos, end - pos);
        size_t dash = part.find('-');
        // Without a dash, substr(0, npos) returns the whole part, so "127" becomes the range 127
        // to 127, while "8-19" gives the twelve codes 8 to 19. stoi skips the space that follows
        // each comma.
        int low = std::stoi(part.substr(0, dash));
        int high = dash == std::string::npos ? low : std::stoi(part.substr(dash + 1));
        for (int c = low; c <= high; ++c) codes.insert(c);
        // After the last part end equals text.size(), so this moves pos past the end and stops the
        // loop.
        pos = end + 1;
    }
    return codes;
}

// The number at a code of a code page; -1 outside its range.
int numberAt(uint16_t codePage, int code) {
    // A page that is not listed gives a null row and the same -1 as a code out of range, so
    // callers may pass any code without checking it first.
    const CodePageInfo* row = findCodePage(codePage);
    if (row == nullptr || code < row->firstCode || code >= row->firstCode + row->codeCount)
        return -1;
    // The pages share one table, and start is where the slice of this page begins. For 850 start
    // is 249 and firstCode is 7, so code 0x9B (155) reads entry 249 + 148 = 397. A code inside the
    // range that has no character holds -1 there, so a negative result covers both cases.
    return characterNumbers()[row->start + static_cast<size_t>(code - row->firstCode)];
}

// Collects the character numbers of a page without their codes, so pages that place the same
// characters differently compare equal. A multiset keeps a number that occurs twice, which a set
// would hide, and iterates in sorted order, which std::includes needs.
std::multiset<int> repertoire(uint16_t codePage) {
    std::multiset<int> numbers;
    for (int code = 0; code < 256; ++code)
        if (int n = numberAt(codePage, code); n >= 0) numbers.insert(n);
    return numbers;
}

// Checks each row against kFacts in both directions: a listed code must have no number, and an
// unlisted one must have a number. The sizes are asserted first because the loop indexes kFacts by
// the directory's position.
TEST(CodePageDirectory, RowsMatchTheirPublishedRangesAndUnnumberedCodes) {
    auto directory = codePageDirectory();
    ASSERT_EQ(directory.size(), std::size(kFacts));
    size_t start = 0;
    for (size_t i = 0; i < directory.size(); ++i) {
        const CodePageInfo& row = directory[i];
        const DirectoryFact& fact = kFacts[i];
        SCOPED_TRACE(fact.codePage);
        EXPECT_EQ(row.codePage, fact.codePage);
        EXPECT_EQ(row.kind, fact.kind);
        EXPECT_EQ(row.firstCode, fact.firstCode);
        EXPECT_EQ(row.firstCode + row.codeCount - 1, fact.lastCode);
        start += row.codeCount;  // the slices tile the table: checked when compiled

        std::set<int> unnumbered = parseCodes(fact.unnumbered);
        int numbered = 0;
        for (int code = fact.firstCode; code <= fact.lastCode; ++code) {
            bool hasNumber = numberAt(fact.codePage, code) >= 0;
            EXPECT_EQ(hasNumber, unnumbered.count(code) == 0) << "code " << code;
            // Adds 1 for true and 0 for false, so the total can be held against the count in
            // kFacts as a second check on the list of codes.
            numbered += hasNumber;
        }
        EXPECT_EQ(numbered, fact.numbered);
        // Within one code page no number occurs twice.
        std::multiset<int> numbers = repertoire(fact.codePage);
        EXPECT_EQ(std::set<int>(numbers.begin(), numbers.end()).size(), numbers.size());
    }
    // The last slice ends where the table ends: 1027 starts at 7586 and covers 64 to 249, which is
    // 186 codes, and 7586 + 186 = 7772. Likewise 850 starts at 249 because 437 covers the 249
    // codes 7 to 255. Adding a page or widening a range changes these figures.
    EXPECT_EQ(start, 7772u);
    EXPECT_EQ(characterNumbers().size(), 7772u);
    EXPECT_EQ(findCodePage(437)->start, 0);
    EXPECT_EQ(findCodePage(850)->start, 249);
    EXPECT_EQ(findCodePage(1027)->start, 7586);
    EXPECT_EQ(findCodePage(38), nullptr);
    EXPECT_EQ(findCodePage(0), nullptr);
}

// Together the bounds and the count prove that the numbering has no gap: 780 different values
// between 0 and 779 must be each of them once. The -1 entries pass the lower bound but are left
// out of the set.
TEST(CharacterNumbers, NumberEveryCharacterFromZeroTo779) {
    std::set<int> used;
    for (int16_t n : characterNumbers()) {
        EXPECT_GE(n, -1);
        EXPECT_LE(n, 779);
        if (n >= 0) used.insert(n);
    }
    EXPECT_EQ(used.size(), 780u);
}

// Pins single numbers whose meaning can be worked out by hand, so that a shifted slice shows at
// once. As 437 numbers code c as c - 1, a known 437 code gives the expected number elsewhere: the
// space is 32 there, hence 31 at 0x40 of page 37.
TEST(CharacterNumbers, TellingRowsAndCharacters) {
    // 437: code c carries c - 1.
    for (int code = 0; code < 256; ++code) {
        int n = numberAt(437, code);
        if (n >= 0) {
            EXPECT_EQ(n, code - 1) << code;
        }
    }
    EXPECT_EQ(numberAt(437, 32), 31);
    EXPECT_EQ(numberAt(437, 65), 64);
    // Row 40 and row F0 of 37, and its last described code.
    const int row40[16] = {31,  254, 130, 131, 132, 159, 263, 133,
                           134, 163, 154, 45,  59,  39,  42,  123};
    // This row has 15 entries, not 16, because page 37 ends at code 254. The digits 0 to 9 carry
    // 47 to 56, one less than their codes 48 to 57 in 437.
    const int rowF0[15] = {47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 298, 286, 153, 287, 285};
    for (int k = 0; k < 16; ++k) EXPECT_EQ(numberAt(37, 0x40 + k), row40[k]);
    for (int k = 0; k < 15; ++k) EXPECT_EQ(numberAt(37, 0xF0 + k), rowF0[k]);
    EXPECT_EQ(numberAt(37, 0xFF), -1);
    // Sharp s is one character; the micro sign and the Greek mu are two.
    EXPECT_EQ(numberAt(37, 0x59), numberAt(437, 0xE1));
    // Page 37 shares the number at 0xA0 with 850 and not with 437, although 850 and 437 both hold
    // it at 0xE6. This is why 0xA0 does not match by character in the 37 and 437 build below.
    EXPECT_EQ(numberAt(37, 0xA0), numberAt(850, 0xE6));
    EXPECT_NE(numberAt(437, 0xE6), numberAt(850, 0xE6));
    // 850's characters that 437 lacks.
    EXPECT_EQ(numberAt(850, 0x9B), 255);
    EXPECT_EQ(numberAt(37, 0x70), 255);
    EXPECT_EQ(numberAt(850, 0xB5), 259);
    EXPECT_EQ(numberAt(37, 0x65), 259);
    std::set<int> extra;
    // The highest number 437 can give is 255 - 1 = 254, so numbers from 255 up belong to
    // characters it lacks. The 44 different values found between 255 and 298 fill that span
    // completely.
    for (int n : repertoire(850))
        if (n >= 255) extra.insert(n);
    EXPECT_EQ(extra.size(), 44u);
    EXPECT_EQ(*extra.begin(), 255);
    EXPECT_EQ(*extra.rbegin(), 298);
    // 271 and 293 are two of the three characters that 850 holds beyond those of page 37.
    for (int n : repertoire(37)) {
        if (n >= 255) {
            EXPECT_TRUE(n != 271 && n != 293) << n;
        }
    }
}

// Pages in one group hold the same characters at different codes, so their repertoires must be
// equal. The sizes repeat the numbered counts in kFacts; for example 290, 1027 and 1041 each have
// 163.
TEST(CharacterNumbers, SharedRepertoires) {
    const std::vector<std::vector<uint16_t>> groups = {
        {37, 273, 277, 278, 280, 284, 285, 297, 500, 871},
        {838, 874},
        {833, 1040},
        {290, 1027, 1041}};
    const size_t sizes[] = {191, 191, 152, 163};
    for (size_t g = 0; g < groups.size(); ++g) {
        std::multiset<int> first = repertoire(groups[g][0]);
        EXPECT_EQ(first.size(), sizes[g]);
        for (uint16_t page : groups[g]) EXPECT_EQ(repertoire(page), first) << page;
    }
    std::multiset<int> of37 = repertoire(37), of850 = repertoire(850);
    // Containment and size together say that 850 holds the 191 characters of page 37 and exactly
    // three more, 194 in total.
    EXPECT_TRUE(std::includes(of850.begin(), of850.end(), of37.begin(), of37.end()));
    EXPECT_EQ(of850.size(), of37.size() + 3);
}

// Both directions of one built pair. The states belong to the EBCDIC to ASCII direction alone; the
// values the tests rely on are 1 for a match by character, 2 for the preference table, 3 for
// identity and 0 for the fill pass.
struct BuiltPair {
    TranslationTables tables;
    std::array<uint8_t, 256> states{};  // how each EBCDIC code was mapped
};

// Builds each direction by a separate call with the pages exchanged, so nothing here forces the
// two tables to be inverse; the tests have to check that. Each call gets the default table of its
// own direction as preference. The checks are EXPECT because a fatal ASSERT cannot be used in a
// function that returns a value.
BuiltPair buildPair(uint16_t ebcdic, uint16_t ascii) {
    BuiltPair pair;
    const TranslationTables& preference = defaultTranslationTables();
    EXPECT_TRUE(buildTranslationTable(ebcdic, ascii, preference.ebcdicToAscii.data(),
                                      pair.tables.ebcdicToAscii.data(), pair.states.data()));
    EXPECT_TRUE(buildTranslationTable(ascii, ebcdic, preference.asciiToEbcdic.data(),
                                      pair.tables.asciiToEbcdic.data()));
    return pair;
}

// Counts the positions at which two tables disagree. Two different permutations disagree in at
// least two places, so a result of 1 would mean that one table is not a permutation.
int differences(const std::array<uint8_t, 256>& a, const std::array<uint8_t, 256>& b) {
    int count = 0;
    for (size_t i = 0; i < 256; ++i) count += a[i] != b[i];
    return count;
}

// That the pair is inverse is checked when the program is compiled.
TEST(TranslationTables, DefaultPairAgreesWithKnownCodes) {
    // One direction is enough here, since the pair is inverse: 0x0A going to 0x25 also means that
    // 0x25 comes back as 0x0A.
    const TranslationTables& d = defaultTranslationTables();
    EXPECT_EQ(d.asciiToEbcdic[0x0A], 0x25);
    EXPECT_EQ(d.asciiToEbcdic[0x0D], 0x0D);
    EXPECT_EQ(d.asciiToEbcdic[0x1A], 0x3F);
    EXPECT_EQ(d.asciiToEbcdic[0x20], 0x40);
    EXPECT_EQ(d.asciiToEbcdic['['], 0xAD);
    EXPECT_EQ(d.asciiToEbcdic[']'], 0xBD);
    EXPECT_EQ(d.asciiToEbcdic['^'], 0x5F);
    EXPECT_EQ(d.asciiToEbcdic[0x83], 0x1C);
    EXPECT_EQ(d.asciiToEbcdic['A'], 0xC1);
    EXPECT_EQ(d.asciiToEbcdic['0'], 0xF0);
}

TEST(TranslationTables, Build37And437) {
    BuiltPair pair = buildPair(37, 437);
    const auto& e2a = pair.tables.ebcdicToAscii;
    // Indexed by state, so the four counts must add up to the 256 codes: 149 + 80 + 1 + 26.
    int counts[4] = {};
    for (uint8_t s : pair.states) ++counts[s];
    EXPECT_EQ(counts[1], 149);  // by character
    EXPECT_EQ(counts[2], 80);   // preference
    EXPECT_EQ(counts[3], 1);    // identity
    EXPECT_EQ(counts[0], 26);   // fill pass
    EXPECT_EQ(pair.states[0xEB], 3);
    EXPECT_EQ(e2a[0xEB], 0xEB);
    EXPECT_EQ(differences(e2a, defaultTranslationTables().ebcdicToAscii), 82);

    // The pairs come from different passes. 0x42 carries number 130, which 437 holds at 0x83, so
    // it matches by character. That takes the target 0x1C has in the default pair, and 0x1C ends
    // at 0x9E in the fill pass. 0x25 lies below the range of page 37, has no number and keeps its
    // default 0x0A.
    const std::pair<int, int> examples[] = {{0x42, 0x83}, {0x4A, 0x9B}, {0xBA, 0x5B}, {0xBB, 0x5D},
                                            {0x5F, 0xAA}, {0xB0, 0x5E}, {0xA0, 0xC8}, {0x1C, 0x9E},
                                            {0x20, 0xA9}, {0x40, 0x20}, {0x25, 0x0A}};
    for (auto [from, to] : examples) EXPECT_EQ(e2a[from], to) << std::hex << from;
    EXPECT_EQ(pair.states[0xA0], 2);
    // The first two fill-pass codes.
    std::vector<int> filled;
    for (int s = 0; s < 256; ++s)
        if (pair.states[s] == 0) filled.push_back(s);
    // Fatal, because the next lines read the first two elements.
    ASSERT_GE(filled.size(), 2u);
    EXPECT_EQ(filled[0], 0x1C);
    EXPECT_EQ(filled[1], 0x20);

    const auto& a2e = pair.tables.asciiToEbcdic;
    const std::pair<int, int> back[] = {
        {0x5B, 0xBA}, {0x83, 0x42}, {0x0A, 0x25}, {0x0D, 0x0D}, {0x1A, 0x3F}};
    for (auto [from, to] : back) EXPECT_EQ(a2e[from], to) << std::hex << from;
}

// Runs through all 330 combinations of the 22 EBCDIC and 15 ASCII pages; the trace names the pair
// that failed.
TEST(TranslationTables, EveryListedPairBuildsInversePermutations) {
    for (const CodePageInfo& e : codePageDirectory()) {
        if (e.kind != 'E') continue;
        for (const CodePageInfo& a : codePageDirectory()) {
            if (a.kind != 'A') continue;
            SCOPED_TRACE(std::to_string(e.codePage) + "/" + std::to_string(a.codePage));
            BuiltPair pair = buildPair(e.codePage, a.codePage);
            const auto& e2a = pair.tables.ebcdicToAscii;
            const auto& a2e = pair.tables.asciiToEbcdic;
            bool inverse = true;
            // Gathers the result in one flag, so a bad pair gives one failure and not up to 256.
            // Passing means that both tables are permutations, as no two codes can share a target
            // and still come back to themselves.
            for (int x = 0; x < 256; ++x) inverse = inverse && a2e[e2a[x]] == x && e2a[a2e[x]] == x;
            EXPECT_TRUE(inverse);
            EXPECT_EQ(a2e[0x20], 0x40);
            // Every character both pages carry is mapped by character.
            const std::multiset<int> asciiNumbers = repertoire(a.codePage);
            for (int s = 0; s < 256; ++s) {
                int n = numberAt(e.codePage, s);
                if (n >= 0 && asciiNumbers.count(n)) {
                    EXPECT_EQ(numberAt(a.codePage, e2a[s]), n) << s;
                }
            }
        }
    }
}

// Two is the smallest possible change to a permutation: two codes have exchanged their targets.
// The inverse table then changes in two places as well.
TEST(TranslationTables, FewCommonCharactersKeepTheDefaultPair) {
    BuiltPair pair = buildPair(420, 866);
    EXPECT_EQ(differences(pair.tables.ebcdicToAscii, defaultTranslationTables().ebcdicToAscii), 2);
    EXPECT_EQ(differences(pair.tables.asciiToEbcdic, defaultTranslationTables().asciiToEbcdic), 2);
}

TEST(TranslationTables, BuildsWithoutAPreferenceTable) {
    // 850 holds every character of 273, so all its numbered codes match by character.
    uint8_t output[256];
    uint8_t states[256];
    // Fatal, because output and states are not initialised and would be read below after a failed
    // build.
    ASSERT_TRUE(buildTranslationTable(273, 850, nullptr, output, states));
    int byCharacter = 0;
    for (uint8_t s : states) byCharacter += s == 1;
    // This is the numbered count of 273. It has the repertoire of page 37, which 850 contains in
    // full.
    EXPECT_EQ(byCharacter, 191);
    // Without a preference table the remaining codes go to themselves or to free codes, and the
    // result is still a permutation.
    std::set<int> targets(output, output + 256);
    EXPECT_EQ(targets.size(), 256u);
}

// The 0x55 fill makes any write visible. The first call has an unlisted source page and the second
// an unlisted target page, so both lookups must come before the first write to the output.
TEST(TranslationTables, UnknownCodePageFailsAndLeavesOutputUntouched) {
    std::array<uint8_t, 256> output;
    output.fill(0x55);
    EXPECT_FALSE(buildTranslationTable(38, 437, nullptr, output.data()));
    EXPECT_FALSE(buildTranslationTable(37, 0, nullptr, output.data()));
    EXPECT_TRUE(std::all_of(output.begin(), output.end(), [](uint8_t b) { return b == 0x55; }));
}

TEST(SetUpTranslationTables, DefaultPairWithoutCodePageSwitches) {
    RunOptions options;
    // Clears the table first, so the comparison proves that the setup wrote it and does not just
    // find an initial value.
    options.tables.ebcdicToAscii.fill(0);
    setUpTranslationTables(options);
    EXPECT_EQ(options.tables.ebcdicToAscii, defaultTranslationTables().ebcdicToAscii);
    EXPECT_EQ(options.tables.asciiToEbcdic, defaultTranslationTables().asciiToEbcdic);
    EXPECT_EQ(options.switchErrors, "");
}

TEST(SetUpTranslationTables, BuildsFromTheChosenPagesOrReportsTheFailedBuild) {
    RunOptions options;
    parseAsciiCodePage(options, "850");  // with the default EBCDIC page 37
    setUpTranslationTables(options);
    // buildPair uses the default tables as preference, so equality also requires the setup to pass
    // them on.
    BuiltPair expected = buildPair(37, 850);
    EXPECT_EQ(options.tables.ebcdicToAscii, expected.tables.ebcdicToAscii);
    EXPECT_EQ(options.tables.asciiToEbcdic, expected.tables.asciiToEbcdic);
    EXPECT_EQ(options.switchErrors, "");

    RunOptions broken;
    broken.useDefaultTables = false;
    broken.ebcdicCodePage = 0;  // as a rejected -e value leaves it
    setUpTranslationTables(broken);
    // Both tags are expected although only the EBCDIC page is bad and the ASCII page still has its
    // default.
    EXPECT_EQ(broken.switchErrors, "-e-a");
}

TEST(CodePageSwitches, ValuesSelectListedPagesOfTheirKind) {
    struct Case {
        bool ebcdic;
        const char* value;
        uint16_t page;  // 0 for an error
    };
    // Values are decimal even with leading zeros, may start with spaces or a plus sign, and end at
    // the first character that is not a digit. 65573 is 65536 + 37, so its low 16 bits select page
    // 37. A listed page of the other kind, such as 437 for -e, is an error like an unlisted one.
    const Case cases[] = {
        {true, "37", 37},
        {true, "0037", 37},
        {true, "37x", 37},
        {true, "  +273", 273},
        {true, "65573", 37},
        {true, "1027", 1027},
        {true, "437", 0},
        {true, "38", 0},
        // 37 + 32768 and 437 + 32768: only the exact low 16 bits select a page.
        {true, "32805", 0},
        {false, "33205", 0},
        {true, "", 0},
        {true, "0", 0},
        {true, "-37", 0},
        {true, "x37", 0},
        {false, "437", 437},
        {false, "850abc", 850},
        {false, "1043", 1043},
        {false, "37", 0},
        {false, "", 0},
        {false, "1027", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.ebcdic ? "-e" : "-a") + c.value);
        // Fresh options for each case, so that the other page can be checked for its default and
        // switchErrors holds the tag of this value alone.
        RunOptions options;
        if (c.ebcdic) {
            parseEbcdicCodePage(options, c.value);
            EXPECT_EQ(options.ebcdicCodePage, c.page);
            EXPECT_EQ(options.asciiCodePage, 437);
        } else {
            parseAsciiCodePage(options, c.value);
            EXPECT_EQ(options.asciiCodePage, c.page);
            EXPECT_EQ(options.ebcdicCodePage, 37);
        }
        EXPECT_FALSE(options.useDefaultTables);  // even a wrong value cancels the default pair
        EXPECT_EQ(options.switchErrors, c.page ? "" : (c.ebcdic ? "-e" : "-a"));
    }
}

// The page follows the last switch, good or bad: 500 replaces the rejected 38, and the empty value
// replaces 850 with 0. The tags only accumulate, in the order of the errors, so a later correct
// value does not clear an earlier one.
TEST(CodePageSwitches, LaterSwitchDecidesAndEarlierErrorStays) {
    RunOptions options;
    parseEbcdicCodePage(options, "38");
    parseEbcdicCodePage(options, "500");
    EXPECT_EQ(options.ebcdicCodePage, 500);
    EXPECT_EQ(options.switchErrors, "-e");
    parseAsciiCodePage(options, "850");
    parseAsciiCodePage(options, "");
    EXPECT_EQ(options.asciiCodePage, 0);
    EXPECT_EQ(options.switchErrors, "-e-a");
}

// The committed table is the generator's output for the code page definitions, when they and a
// Python interpreter are at hand.
TEST(CharacterNumbers, CommittedSourceIsTheGeneratorsOutput) {
    namespace fs = std::filesystem;
    // The definitions lie beside the source tree, not in it, so the test skips when they are
    // absent.
    const fs::path definitions = fs::path(NARVO_SOURCE_DIR) / ".." / "shared" / "codepages";
    if (!fs::exists(definitions / "cp0037.txt"))
        GTEST_SKIP() << "the code page definitions are not at " << definitions.string();
    if (!fs::exists("/usr/bin/python3")) GTEST_SKIP() << test::notInstalled("python3");
    test::ScratchDir scratch;
    // The generator writes to the scratch directory, which leaves the committed file untouched. A
    // change to the definitions or the generator therefore fails here until the new output is
    // committed.
    const fs::path generated = scratch / "character_numbers.cpp";
    test::RunResult run = test::runProgram(
        "/usr/bin/python3",
        {(fs::path(NARVO_SOURCE_DIR) / "tools" / "gen_character_numbers.py").string(),
         definitions.string(), generated.string()},
        scratch.path());
    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(test::readFile(generated), test::readFile(fs::path(NARVO_SOURCE_DIR) / "src" /
                                                        "records" / "character_numbers.cpp"));
}

}  // namespace
}  // namespace narvo
