// The code page switches end to end: national text through -l pairs to the host and back, the
// code page report in the run's commentary, and rejected -e, -a and -l values.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/console.h"
#include "test_support.h"

using namespace narvo;
using namespace narvo::test;

namespace {

// The host bytes of a text file: a host binary decompression drops the record ends and keeps
// the EBCDIC bytes as they are.
Bytes hostBytes(const ScratchDir& dir, const std::string& compressed) {
    RunResult r = runNarvo({compressed, "host.bin", "-b", "-d", "-q"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.output;
    return readFile(dir / "host.bin");
}

bool hasLine(const std::string& output, const std::string& text) {
    return output.find(centredLine(text)) != std::string::npos;
}

// Usage lines marked with the arrow, by switch letter.
std::vector<std::string> markedSwitches(const std::string& output) {
    std::vector<std::string> marked;
    for (size_t at = 0; (at = output.find("---> ", at)) != std::string::npos; at += 5)
        marked.push_back(output.substr(at + 5, 2));
    return marked;
}

struct NationalCase {
    const char* country;
    std::string text;  // PC bytes of the country's ASCII code page
    Bytes host;        // the same characters in its EBCDIC code page
    const char* pagesLine;
    const char* countryLine;
};

TEST(CliCodePages, CountryPairsCarryNationalTextToTheHostAndBack) {
    const NationalCase cases[] = {
        // "Año Ñandú ¿qué? ¡sí! ç" in 850, and in 284.
        {"-lsp",
         "A\xA4o \xA5"
         "and\xA3 \xA8q"
         "u\x82? \xADs\xA1! \x87",
         {0xC1, 0x6A, 0x96, 0x40, 0x7B, 0x81, 0x95, 0x84, 0xDE, 0x40, 0xAB,
          0x98, 0xA4, 0x51, 0x6F, 0x40, 0xAA, 0xA2, 0x55, 0xBB, 0x40, 0x48},
         "Codepages: From 850 To 284 (ASCII --> EBCDIC).",
         "Country: Spain."},
        // "Grüße aus Köln, Ärger Öl Übel" in 850, and in 273.
        {"-lge",
         "Gr\x81\xE1"
         "e aus K\x94ln, \x8Erger \x99l \x9A"
         "bel",
         {0xC7, 0x99, 0xD0, 0xA1, 0x85, 0x40, 0x81, 0xA4, 0xA2, 0x40, 0xD2, 0x6A, 0x93, 0x95, 0x6B,
          0x40, 0x4A, 0x99, 0x87, 0x85, 0x99, 0x40, 0xE0, 0x93, 0x40, 0x5A, 0x82, 0x85, 0x93},
         "Codepages: From 850 To 273 (ASCII --> EBCDIC).",
         "Countries: Austria, Germany."},
    };
    for (const NationalCase& c : cases) {
        SCOPED_TRACE(c.country);
        ScratchDir dir;
        // The national line, then every other byte a text line can hold (all but LF, CR and
        // Ctrl-Z), so the whole translation pair is exercised both ways.
        std::string original = c.text + "\r\n";
        for (int b = 1; b < 256; ++b)
            if (b != 10 && b != 13 && b != 26) original.push_back(static_cast<char>(b));
        original += "\r\n";
        writeFile(dir / "text.txt", original);

        RunResult packed = runNarvo({"text.txt", "text.spk", c.country}, dir.path());
        ASSERT_EQ(packed.status, 0) << packed.output;
        EXPECT_TRUE(hasLine(packed.output, c.pagesLine)) << packed.output;
        EXPECT_TRUE(hasLine(packed.output, c.countryLine)) << packed.output;

        Bytes host = hostBytes(dir, "text.spk");
        ASSERT_GE(host.size(), c.host.size());
        EXPECT_EQ(Bytes(host.begin(), host.begin() + static_cast<long>(c.host.size())), c.host);

        RunResult unpacked = runNarvo({"text.spk", "back.txt", c.country}, dir.path());
        ASSERT_EQ(unpacked.status, 0) << unpacked.output;
        EXPECT_EQ(readFile(dir / "back.txt"), toBytes(original));

        // The default pair reads the same host bytes as other PC characters.
        RunResult plain = runNarvo({"text.spk", "plain.txt", "-q"}, dir.path());
        ASSERT_EQ(plain.status, 0);
        EXPECT_NE(readFile(dir / "plain.txt"), toBytes(original));
    }
}

TEST(CliCodePages, ReportFollowsTheModeLineOnlyWhenPagesWereChosen) {
    ScratchDir dir;
    writeFile(dir / "a.txt", std::string("Caf\x82\r\n"));

    RunResult noCountry = runNarvo({"a.txt", "a.spk", "-e37", "-a852"}, dir.path());
    ASSERT_EQ(noCountry.status, 0) << noCountry.output;
    EXPECT_NE(
        noCountry.output.find(centredLine("Host Text File Compatibility Mode") +
                              centredLine("Codepages: From 852 To 037 (ASCII --> EBCDIC).") + "\n"),
        std::string::npos)
        << noCountry.output;
    EXPECT_EQ(noCountry.output.find("Countr"), std::string::npos);

    RunResult decompress = runNarvo({"a.spk", "b.txt", "-lfr"}, dir.path());
    ASSERT_EQ(decompress.status, 0) << decompress.output;
    EXPECT_NE(decompress.output.find(centredLine("Codepages: From 297 To 850 (EBCDIC --> ASCII).") +
                                     centredLine("Country: France.")),
              std::string::npos)
        << decompress.output;

    // Only the first two letters of the country code count.
    RunResult usa = runNarvo({"a.txt", "c.spk", "-lusa"}, dir.path());
    ASSERT_EQ(usa.status, 0) << usa.output;
    EXPECT_TRUE(hasLine(usa.output, "Codepages: From 437 To 037 (ASCII --> EBCDIC)."));
    EXPECT_TRUE(
        hasLine(usa.output, "Countries: Australia, New Zealand, South Africa, United States."));

    // No code page switch, or host binary mode: no report.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"a.txt", "d.spk"},
          std::vector<std::string>{"a.txt", "e.spk", "-b", "-lfr"}}) {
        RunResult r = runNarvo(args, dir.path());
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(r.output.find("Codepages"), std::string::npos) << r.output;
    }
}

TEST(CliCodePages, RejectedValuesMarkTheirUsageLines) {
    struct Case {
        std::vector<std::string> switches;
        std::vector<std::string> marked;
    };
    const Case cases[] = {
        {{"-lu"}, {"-l"}}, {{"-lxx"}, {"-l"}}, {{"-l"}, {"-l"}}, {{"-e437"}, {"-e"}},
        {{"-e0"}, {"-e"}}, {{"-a37"}, {"-a"}}, {{"-a"}, {"-a"}}, {{"-e38", "-a1"}, {"-e", "-a"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.switches.front());
        ScratchDir dir;
        writeFile(dir / "a.txt", std::string("text\r\n"));
        std::vector<std::string> args = {"a.txt"};
        args.insert(args.end(), c.switches.begin(), c.switches.end());
        RunResult r = runNarvo(args, dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(markedSwitches(r.output), c.marked) << r.output;
        EXPECT_EQ(r.output.find("Codepages"), std::string::npos);
        EXPECT_EQ(readFile(dir / "a.txt"), toBytes("text\r\n"));  // nothing was converted
        EXPECT_EQ(dir.names(), std::vector<std::string>{"a.txt"});
    }
}

TEST(CliCodePages, ExtendedHelpListsTheDirectoryAndCountryTable) {
    ScratchDir dir;
    RunResult r = runNarvo({"-h"}, dir.path());
    EXPECT_EQ(r.status, 1);
    for (const char* text :
         {"   37,  273,  277", "  437,  850,  852", "Spain............SP....0284...0850",
          "Yugoslavia.......YU....0870...0852", "China............CH....0836...1042"})
        EXPECT_NE(r.output.find(text), std::string::npos) << text;
}

}  // namespace
