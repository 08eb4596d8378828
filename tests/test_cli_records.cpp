// Host binary records with descriptor words (-r) through the program: the golden host files
// written by an independent implementation give their known records behind the expected
// descriptor words, SPACK and PACK, variable and fixed; faulty input ends the run and changes
// nothing; -r with a switch it cannot go with marks the usage screen. Also the note that host
// text compression adds for a source that looks like UTF-8.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/console.h"
#include "rdw_support.h"
#include "screen_texts.h"
#include "test_support.h"

using namespace narvo;
using namespace narvo::test;

namespace {

std::string text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The record lengths of a stream of descriptor words, checked as the format has them.
std::vector<size_t> recordLengths(const Bytes& bytes) {
    std::vector<size_t> lengths;
    size_t at = 0;
    while (at + 4 <= bytes.size()) {
        const size_t length = size_t{bytes[at]} << 8 | bytes[at + 1];
        EXPECT_GE(length, 4u);
        EXPECT_EQ(bytes[at + 2], 0);
        EXPECT_EQ(bytes[at + 3], 0);
        if (length < 4) break;
        lengths.push_back(length - 4);
        at += length;
    }
    EXPECT_EQ(at, bytes.size()) << "the last record is cut short";
    return lengths;
}

// Written by an independent implementation from data.bin with -b: variable records of 256
// bytes, or with -f80 fixed ones of 80.
TEST(CliRecords, GoldenHostBinaryFilesGiveTheirRecordsBehindDescriptorWords) {
    const Bytes data = readFile(fixture("data.bin"));
    const std::pair<const char*, size_t> cases[] = {
        {"data.bin.spk", 256},
        {"data.bin.f80.spk", 80},
        {"data.bin.pack", 256},
        {"data.bin.f80.pack", 80},
    };
    for (const auto& [file, length] : cases) {
        SCOPED_TRACE(file);
        ScratchDir dir;
        RunResult r = runNarvo({fixture(file).string(), "out.rdw", "-r", "-q"}, dir.path());
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(readFile(dir / "out.rdw"), withDescriptorWords(cutRecords(data, length)));
    }
}

// Host text files are variable records too: one per line of the text they were made from (an
// empty line is a record of one blank), holding the EBCDIC bytes that -b writes.
TEST(CliRecords, GoldenHostTextFilesGiveOneRecordPerLine) {
    const std::string report = text(readFile(fixture("report.txt")));
    std::vector<size_t> lines;
    for (size_t at = 0; at < report.size();) {
        size_t end = report.find('\n', at);
        if (end == std::string::npos) end = report.size();
        std::string line = report.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::max<size_t>(1, line.size()));
        at = end + 1;
    }
    for (const char* file : {"report.txt.spk", "report.txt.pack"}) {
        SCOPED_TRACE(file);
        ScratchDir dir;
        RunResult r = runNarvo({fixture(file).string(), "out.rdw", "-r", "-q"}, dir.path());
        ASSERT_EQ(r.status, 0) << r.output;
        r = runNarvo({fixture(file).string(), "out.bin", "-b", "-q"}, dir.path());
        ASSERT_EQ(r.status, 0) << r.output;
        const Bytes rdw = readFile(dir / "out.rdw");
        EXPECT_EQ(recordLengths(rdw), lines);
        Bytes contents;
        for (size_t at = 0; at + 4 <= rdw.size(); at += (size_t{rdw[at]} << 8 | rdw[at + 1]))
            contents.insert(contents.end(), rdw.begin() + at + 4,
                            rdw.begin() + at + (size_t{rdw[at]} << 8 | rdw[at + 1]));
        EXPECT_EQ(contents, readFile(dir / "out.bin"));
    }
}

TEST(CliRecords, RecordsGoToTheHostAndBackInEveryFormOfTheSwitch) {
    Record binary;
    for (int i = 0; i < 300; ++i) binary.push_back(static_cast<uint8_t>(i * 37));
    const Bytes original =
        withDescriptorWords({{0x00, 0x01, 0x0C}, {}, binary, {0xFF}, Record(70000 / 2, 0x40)});
    for (const char* form : {"-r", "-R", "/r", "/R"}) {
        SCOPED_TRACE(form);
        ScratchDir dir;
        writeFile(dir / "ledger.rdw", original);
        RunResult r = runNarvo({"ledger.rdw", "ledger.spk", form}, dir.path());
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_NE(r.output.find(centredLine("Host Binary File Compatibility Mode")),
                  std::string::npos)
            << r.output;
        const Bytes file = readFile(dir / "ledger.spk");
        ASSERT_GE(file.size(), 12u);
        // Variable records; the longest, 35000 bytes, is the record length.
        EXPECT_EQ(Bytes(file.begin(), file.begin() + 4), (Bytes{5, 1, 35000 >> 8, 35000 & 0xFF}));
        r = runNarvo({"ledger.spk", "back.rdw", form, "-q"}, dir.path());
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(readFile(dir / "back.rdw"), original);
    }
}

TEST(CliRecords, FaultyInputEndsTheRunAndChangesNothing) {
    struct Case {
        Bytes source;
        std::vector<std::string> switches;
        std::string message;
    };
    Bytes textFile = toBytes("no descriptor words\n");
    Bytes cutShort = withDescriptorWords({{'a'}});
    cutShort.insert(cutShort.end(), {0x00, 0x10, 0x00, 0x00, 'b'});
    // A host file with a record of 65532 bytes: host text keeps a line as one record.
    ScratchDir made;
    writeFile(made / "long.txt", std::string(65532, 'x') + "\n");
    ASSERT_EQ(runNarvo({"long.txt", "long.spk", "-q"}, made.path()).status, 0);
    const Case cases[] = {
        {{0x00, 0x02, 0x00, 0x00},
         {},
         "Record Descriptor Word At Byte Offset 0 Gives The Length 2, Below 4"},
        {textFile,
         {},
         "Record Descriptor Word At Byte Offset 0 Has The Non-Zero Second Halfword 2064"},
        {cutShort, {}, "Record At Byte Offset 5 Is Cut Short By The End Of The File"},
        {readFile(made / "long.spk"),
         {},
         "Host Record 1 Is Longer Than 65531 Bytes, Too Long For A Record Descriptor Word"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        ScratchDir dir;
        writeFile(dir / "src.dat", c.source);
        writeFile(dir / "old.dat", std::string("old target"));
        for (const char* target : {"old.dat", "src.dat"}) {
            std::vector<std::string> args = {"src.dat", target, "-r"};
            args.insert(args.end(), c.switches.begin(), c.switches.end());
            RunResult r = runNarvo(args, dir.path());
            EXPECT_EQ(r.status, 1);
            EXPECT_NE(r.output.find(centredLine(fatalBannerText(c.message))), std::string::npos)
                << r.output;
            EXPECT_EQ(readFile(dir / "src.dat"), c.source);
            EXPECT_EQ(text(readFile(dir / "old.dat")), "old target");
            EXPECT_EQ(dir.names(), (std::vector<std::string>{"old.dat", "src.dat"}));
        }
    }
}

TEST(CliRecords, SwitchesThatCannotGoWithRecordsMarkTheUsageScreen) {
    struct Case {
        std::vector<std::string> switches;
        std::string marked;  // the letters of the marked usage lines
    };
    const Case cases[] = {
        {{"-r", "-n"}, "r"},
        {{"-n", "/R"}, "r"},
        {{"-r", "-u"}, "ru"},
        {{"-u", "-r"}, "ru"},
        {{"-r", "-f80"}, "fr"},
        {{"-f80", "-b", "-r"}, "fr"},
        {{"-r", "-u", "-f10", "-n"}, "fru"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.switches.front() + " " + c.switches.back());
        ScratchDir dir;
        writeFile(dir / "a.dat", withDescriptorWords({{'x'}}));
        std::vector<std::string> args = {"a.dat"};
        args.insert(args.end(), c.switches.begin(), c.switches.end());
        RunResult r = runNarvo(args, dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.output, usageScreenText(c.marked));
        EXPECT_EQ(readFile(dir / "a.dat"), withDescriptorWords({{'x'}}));
        EXPECT_EQ(dir.names(), std::vector<std::string>{"a.dat"});
    }
    // With -b, and with code pages that binary mode does not use, -r runs.
    ScratchDir dir;
    writeFile(dir / "a.dat", withDescriptorWords({{'x'}}));
    EXPECT_EQ(runNarvo({"a.dat", "a.spk", "-r", "-b", "-lge", "-q"}, dir.path()).status, 0);
}

// The note after the result of host text compression: for a UTF-8 source only, never with
// -q, with -u or when decompressing, and with no effect on the output.
TEST(CliRecords, Utf8TextReadThroughThePcTablesGetsANote) {
    const std::string note =
        centredLine("Note: The Source Looks Like UTF-8 Text; \"-u\" Converts It Directly.");
    struct Case {
        const char* name;
        std::string source;
        std::vector<std::string> switches;
        bool noted;
    };
    const Case cases[] = {
        {"UTF-8",
         "Gr\xC3\xBC\xC3\x9F"
         "e\nK\xC3\xA4se \xE2\x82\xAC 5\n",
         {},
         true},
        {"UTF-8 with code pages", "na\xC3\xAFve\r\n", {"-lge"}, true},
        {"UTF-8 of four bytes", "\xF0\x9F\x98\x80\n", {}, true},
        {"CP850 letters",
         "Gr\x81\xE1"
         "e\r\nK\x84se\r\n",
         {},
         false},
        {"CP437 letters",
         "Gr\x81\xE1"
         "e\r\n",
         {"-a437"},
         false},
        {"UTF-8, then one stray byte",
         "Gr\xC3\xBC\xC3\x9F"
         "e\n\x81\n",
         {},
         false},
        {"UTF-8 cut at the end", "Gr\xC3\xBC\xC3", {}, false},
        {"overlong form", "a\xC0\xAF\n", {}, false},
        {"pure ASCII", "plain text\r\n", {}, false},
        {"empty", "", {}, false},
        {"quiet",
         "Gr\xC3\xBC\xC3\x9F"
         "e\n",
         {"-q"},
         false},
        {"binary mode",
         "Gr\xC3\xBC\xC3\x9F"
         "e\n",
         {"-b"},
         false},
        {"with -u",
         "Gr\xC3\xBC\xC3\x9F"
         "e\n",
         {"-u"},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        writeFile(dir / "a.txt", c.source);
        std::vector<std::string> args = {"a.txt", "a.spk", "-c"};
        args.insert(args.end(), c.switches.begin(), c.switches.end());
        RunResult r = runNarvo(args, dir.path());
        ASSERT_EQ(r.status, 0) << r.output;
        const size_t result = r.output.find("Compression.\n");
        if (c.noted) {
            ASSERT_NE(result, std::string::npos) << r.output;
            // The line right after the result line.
            EXPECT_EQ(r.output.substr(result + 13, note.size()), note) << r.output;
        } else {
            EXPECT_EQ(r.output.find("Note:"), std::string::npos) << r.output;
        }
        // The same output with the note suppressed; decompression adds no note.
        args[1] = "quiet.spk";
        args.push_back("-q");
        ASSERT_EQ(runNarvo(args, dir.path()).status, 0);
        EXPECT_EQ(readFile(dir / "a.spk"), readFile(dir / "quiet.spk"));
        r = runNarvo({"a.spk", "b.txt"}, dir.path());
        EXPECT_EQ(r.output.find("Note:"), std::string::npos) << r.output;
    }
}

}  // namespace
