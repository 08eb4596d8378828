// Banner, usage and help: box layout, line counts and widths, and the marks of the usage lines.
#include <gtest/gtest.h>

#include "reports/screens.h"

using namespace narvo;

TEST(Screens, BoxLayout) {
    EXPECT_EQ(boxBorder(), "+" + std::string(77, '-') + "+");
    EXPECT_EQ(boxedLine("abc"), "| abc" + std::string(72, ' ') + " |\n");
    // Centring: the first added space goes to the end, the "." counts as a leading space.
    EXPECT_EQ(boxedLine(".ab"), "| " + std::string(37, ' ') + "ab" + std::string(36, ' ') + " |\n");
    // The part after "^" ends flush with the right edge.
    EXPECT_EQ(boxedLine("left^right"),
              "| left" + std::string(66, ' ') + "right |\n");
    std::string wide(80, 'w');
    EXPECT_EQ(boxedLine(wide), "| " + wide + " |\n");
}

TEST(Screens, BannerFitsTheBox) {
    for (const char* version : {"NARVO 2.1d (OS/2, 32-bit)", "NARVO 2.1d (OS/2, 16-bit)"}) {
        auto lines = bannerLines(version);
        ASSERT_EQ(lines.size(), 4u);
        EXPECT_EQ(lines[1], "Cross-Platform Compression Utility");
        EXPECT_LE(lines[2].size(), 49u);
        EXPECT_LE(lines[3].size(), 40u);
        EXPECT_EQ(boxedLine(lines[0] + "^" + lines[2]).size(), 80u);  // 79 and the line end
        std::string second = boxedLine(lines[1] + "^" + lines[3]);
        EXPECT_EQ(second.rfind(lines[3] + " |\n"), second.size() - lines[3].size() - 3);
        EXPECT_EQ(second.find(lines[1]), 2u);
    }
}

TEST(Screens, EveryHelpLineFitsAndCountsAreRight) {
    // With the -u line, its paragraph and its example.
    EXPECT_EQ(usageLines().size(), 19u);
    EXPECT_EQ(helpPartOne().size(), 152u);
    EXPECT_EQ(helpPartTwo().size(), 26u);
    for (const auto* part : {&usageLines()}) {
        for (const auto& line : *part) EXPECT_EQ(boxedLine(line).size(), 80u) << line;
    }
    for (const auto& line : helpPartOne()) EXPECT_EQ(boxedLine(line).size(), 80u) << line;
    for (const auto& line : helpPartTwo()) EXPECT_EQ(boxedLine(line).size(), 80u) << line;
}

TEST(Screens, HelpListsDrawnFromTheTables) {
    auto lines = helpPartOne();
    auto find = [&](const std::string& text) {
        return std::find(lines.begin(), lines.end(), text) != lines.end();
    };
    EXPECT_TRUE(find("      37,  273,  277,  278,  280,  284,  285,  290,  297,  420,  424,"));
    EXPECT_TRUE(find("     500,  833,  836,  838,  870,  871,  875,  918, 1025, 1026, 1027"));
    EXPECT_TRUE(find("     437,  850,  852,  855,  857,  862,  864,  866,  868,  869,  874,"));
    EXPECT_TRUE(find("    1040, 1041, 1042, 1043"));
    EXPECT_TRUE(find("    Albania..........AL....0870...0852"));
    EXPECT_TRUE(find("    United Kingdom...UK....0285...0850"));
    EXPECT_EQ(lines.back(), "    Yugoslavia.......YU....0870...0852");
}

TEST(Screens, UsageMarks) {
    const std::string fixedLine = ".-f .... fixed ......... fixed-length records               ";
    const std::string marked = markedUsageLine(fixedLine, "-f");
    EXPECT_EQ(marked, ".---> -f .... fixed ......... fixed-length records                    ");
    // The switch name stays in its column.
    std::string plain = boxedLine(fixedLine), arrow = boxedLine(marked);
    EXPECT_EQ(arrow.find("-f ...."), plain.find("-f ...."));
    EXPECT_EQ(arrow.find("---> "), plain.find("-f ....") - 5);

    struct Case {
        std::string errors;
        std::vector<char> markedSwitches;
    };
    const std::vector<Case> cases = {
        {"", {}},         {"?1", {}},       {"-c-d", {}},       {"1-c-d", {}},
        {"-e", {'e'}},    {"-a", {'a'}},    {"-l", {'l'}},      {"-e-a", {'e', 'a'}},
        {"-a-e", {'a', 'e'}}, {"?-f1", {'f'}}, {"-f-l", {'f', 'l'}},
        // -u with a switch it cannot go with marks both lines; -n has no usage line.
        {"-u-b", {'u', 'b'}}, {"-u-a", {'u', 'a'}}, {"-u-n", {'u'}},
    };
    for (const Case& c : cases) {
        std::vector<char> got;
        for (const auto& line : usageLines())
            if (markedUsageLine(line, c.errors) != line) got.push_back(line[2]);
        std::sort(got.begin(), got.end());
        auto want = c.markedSwitches;
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want) << "errors \"" << c.errors << "\"";
    }
}
