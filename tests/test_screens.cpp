// Banner, usage and help: box layout, line counts and widths, and the marks of the usage lines.
#include <gtest/gtest.h>

#include "reports/screens.h"
#include "screen_texts.h"

using namespace narvo;
using namespace narvo::test;

// The box is 79 columns wide: "| " and " |" leave 75 for the text. A leading "." centres the text
// with the "." itself turned into a space. ".abc" counts as 4, leaving 71 to share: 35 go left and
// 36 right, so "abc" has 37 spaces on both sides. ".ab" counts as 3 and leaves 72, 36 for each
// side, so the replaced "." puts it one column right of centre.
TEST(Screens, BoxLayout) {
    EXPECT_EQ(boxBorder(), kBorderLine);
    // Five more than the 75 text columns, so no padding is added and the line grows to 84.
    const std::string wide(80, 'w');
    const std::pair<std::string, std::string> cases[] = {
        {"", kEmptyBoxedLine},
        {"abc", "| abc                                                                         |"},
        // Centred with an odd number of added spaces: the extra one goes to the right, and
        // the "." counts as a leading space.
        {".abc", "|                                     abc                                     |"},
        {".ab", "|                                      ab                                     |"},
        // The part after "^" ends flush with the right edge.
        {"left^right",
         "| left                                                                  right |"},
        // Longer texts widen their line; only the "^" is replaced.
        {wide, "| " + wide + " |"},
        {wide + "^x", "| " + wide + " x |"},
    };
    // The expected texts carry no line end, while boxedLine ends its result with one; every
    // comparison here has to add it.
    for (const auto& [text, line] : cases) EXPECT_EQ(boxedLine(text), line + "\n") << text;
}

// The version text is handed in and must come back unchanged as the first line, ahead of three
// fixed ones.
TEST(Screens, BannerLinesFitTheBox) {
    for (const char* version : {"NARVO 2.1d (OS/2, 32-bit)", "NARVO 2.1d (OS/2, 16-bit)"}) {
        const std::vector<std::string> expected = {version, "Cross-Platform Compression Utility",
                                                   "For File Exchange with VM and MVS Hosts",
                                                   "Linux Console Edition"};
        EXPECT_EQ(bannerLines(version), expected);
    }
    // The boxed forms, as the usage screen of each build shows them.
    EXPECT_EQ(boxedLine("NARVO 2.1d (OS/2, 16-bit)^For File Exchange with VM and MVS Hosts"),
              kBoxedBanner16[0] + "\n");
    // The usage box folds the four banner lines into two: first with third, then second with
    // fourth, joined by "^" so that the second half sits at the right edge.
    EXPECT_EQ(boxedLine("Cross-Platform Compression Utility^Linux Console Edition"),
              kBoxedBanner16[1] + "\n");
}

// The trailing blanks in the switch lines matter. Each such line is 60 characters with its ".", so
// centring adds 7 on the left and 8 on the right of every one and the columns stay aligned;
// trimming a line would shift it to the right.
TEST(Screens, UsageLinesAreTheDocumentedOnes) {
    const std::vector<std::string> expected = {
        ".Usage:   NARVO sourcefile {targetfile} {switches}",
        "",
        "Some of the more important switches which you may specify are:",
        "",
        ".-b .... binary ........ binary mode (text mode is default) ",
        ".-h .... help .......... display extended help documentation",
        ".-s .... statistics .... display statistical information    ",
        ".-f .... fixed ......... fixed-length records               ",
        ".-e .... ebcdic ........ host ebcdic code page              ",
        ".-a .... ascii ......... pc ascii code page                 ",
        ".-l .... language ...... country code for codepage pair     ",
        ".-u .... unicode ....... utf-8 text with lf line ends       ",
        ".-r .... records ....... binary records with rdw prefixes   ",
        "",
        "The target file is assumed to be the same as the source file unless another",
        "target file is explicitly specified.  The appropriate function (compression",
        "or decompression) will be selected automatically.   The autoselection logic",
        "can also be disabled if necessary.  Read the \"-h\" extended help information",
        "to learn how.   Extended help also discusses file transfer procedures which",
        "you must follow to successfully exchange compressed files with the host.",
    };
    EXPECT_EQ(usageLines(), expected);
    // Runs over the expected list, not the returned one, so kBoxedUsage needs an entry for each of
    // these 20 lines.
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(boxedLine(expected[i]), kBoxedUsage[i] + "\n") << expected[i];
}

TEST(Screens, EveryHelpLineFitsAndCountsAreRight) {
    // With the -u and -r lines, their paragraphs and examples, and the pages of -u alone.
    EXPECT_EQ(usageLines().size(), 20u);
    // The counts are exact, so adding or dropping a help line means changing the number here too.
    EXPECT_EQ(helpPartOne().size(), 172u);
    EXPECT_EQ(helpPartTwo().size(), 31u);
    for (const auto* part : {&usageLines()}) {
        // 80 is the 79 columns plus the line end. As the box widens for long text, a line of 76
        // characters would give 81 and fail here.
        for (const auto& line : *part) EXPECT_EQ(boxedLine(line).size(), 80u) << line;
    }
    for (const auto& line : helpPartOne()) EXPECT_EQ(boxedLine(line).size(), 80u) << line;
    for (const auto& line : helpPartTwo()) EXPECT_EQ(boxedLine(line).size(), 80u) << line;
}

TEST(Screens, HelpListsDrawnFromTheTables) {
    auto lines = helpPartOne();
    auto find = [&](const std::string& text) {
        // Compares whole lines, so indentation, number padding and commas must match exactly.
        return std::find(lines.begin(), lines.end(), text) != lines.end();
    };
    // Full rows hold eleven numbers, each right-aligned to four places; the row from 1040 holds
    // the last four of its list. A new code page can move the row breaks and so change several of
    // these lines.
    EXPECT_TRUE(find("      37,  273,  277,  278,  280,  284,  285,  290,  297,  420,  424,"));
    EXPECT_TRUE(find("     500,  833,  836,  838,  870,  871,  875,  918, 1025, 1026, 1027"));
    EXPECT_TRUE(find("     437,  850,  852,  855,  857,  862,  864,  866,  868,  869,  874,"));
    EXPECT_TRUE(find("    1040, 1041, 1042, 1043"));
    EXPECT_TRUE(find("    1047, 1140, 1141, 1142, 1143, 1144, 1145, 1146, 1147, 1148, 1149"));
    EXPECT_TRUE(find("    Albania..........AL....0870...0852"));
    EXPECT_TRUE(find("    United Kingdom...UK....0285...0850"));
    EXPECT_EQ(lines.back(), "    Yugoslavia.......YU....0870...0852");
}

TEST(Screens, UsageMarks) {
    const std::string fixedLine = ".-f .... fixed ......... fixed-length records               ";
    // Marking puts "---> " in front and five blanks behind, making 70 characters of 60. Centring
    // then adds 2 on the left instead of 7, and the five columns lost there are those the arrow
    // takes.
    const std::string marked = markedUsageLine(fixedLine, "-f");
    EXPECT_EQ(marked, ".---> -f .... fixed ......... fixed-length records                    ");
    // The switch name stays in its column.
    EXPECT_EQ(boxedLine(marked), kMarkedUsage.at('f').second + "\n");

    // The error text is a run of switches, perhaps with other characters around them. Only
    // switches with a usage line can be marked, which is why "-c-d" marks nothing.
    struct Case {
        std::string errors;
        std::vector<char> markedSwitches;
    };
    const std::vector<Case> cases = {
        {"", {}},
        {"?1", {}},
        {"-c-d", {}},
        {"1-c-d", {}},
        {"-e", {'e'}},
        {"-a", {'a'}},
        {"-l", {'l'}},
        {"-e-a", {'e', 'a'}},
        {"-a-e", {'a', 'e'}},
        {"?-f1", {'f'}},
        {"-f-l", {'f', 'l'}},
        // -u with a switch it cannot go with marks both lines; -n has no usage line.
        {"-u-b", {'u', 'b'}},
        {"-u-a", {'u', 'a'}},
        {"-u-n", {'u'}},
        // -r likewise.
        {"-r-n", {'r'}},
        {"-r-u", {'r', 'u'}},
        {"-r-f", {'r', 'f'}},
    };
    for (const Case& c : cases) {
        std::vector<char> got;
        // A line counts as marked when it comes back changed. Its switch letter is at index 2,
        // after ".-", and is read only from changed lines, so the empty ones are not indexed.
        for (const auto& line : usageLines())
            if (markedUsageLine(line, c.errors) != line) got.push_back(line[2]);
        // Found letters come in usage order, wanted ones in the order of the errors. "-r-f" yields
        // f, r against r, f, so both sides are sorted first.
        std::sort(got.begin(), got.end());
        auto want = c.markedSwitches;
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want) << "errors \"" << c.errors << "\"";
    }
}
