// UTF-8 text (-u) end to end: every character of every EBCDIC page to the host and back, the
// check against Python's EBCDIC codecs, the line handling against host text mode, the three
// failures with their messages, the switch errors and the report lines.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "driver/console.h"
#include "screen_texts.h"
#include "test_support.h"

using namespace narvo;
using namespace narvo::test;

namespace {

const fs::path kDefinitions = fs::path(NARVO_SOURCE_DIR) / ".." / "shared" / "codepages";

const int kEbcdicPages[] = {37,  273, 277, 278, 280, 284, 285, 290, 297,  420,  424,
                            500, 833, 836, 838, 870, 871, 875, 918, 1025, 1026, 1027};

struct Mapping {
    uint32_t scalar;
    bool roundTrip;  // R: the byte the character is encoded as; V: a byte that only decodes
};

// A published code page definition: byte -> character. Empty when the definitions are absent.
std::map<int, Mapping> readDefinition(int page) {
    std::map<int, Mapping> mapping;
    char name[32];
    std::snprintf(name, sizeof name, "cp%04d.txt", page);
    std::ifstream in(kDefinitions / name);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string byte, scalar, kind;
        fields >> byte >> scalar >> kind;
        mapping[std::stoi(byte, nullptr, 16)] = {
            static_cast<uint32_t>(std::stoul(scalar, nullptr, 16)), kind == "R"};
    }
    return mapping;
}

// UTF-8 of a scalar value, written out here rather than taken from the program.
std::string utf8(uint32_t s) {
    std::string out;
    if (s < 0x80) {
        out += static_cast<char>(s);
    } else if (s < 0x800) {
        out += static_cast<char>(0xC0 | (s >> 6));
        out += static_cast<char>(0x80 | (s & 0x3F));
    } else if (s < 0x10000) {
        out += static_cast<char>(0xE0 | (s >> 12));
        out += static_cast<char>(0x80 | ((s >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (s & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (s >> 18));
        out += static_cast<char>(0x80 | ((s >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((s >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (s & 0x3F));
    }
    return out;
}

std::string text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::string pageSwitch(int page) { return "-e" + std::to_string(page); }

// The host bytes of a compressed text file: host binary decompression drops the record ends
// and keeps the EBCDIC bytes as they are.
Bytes hostBytes(const ScratchDir& dir, const std::string& compressed) {
    RunResult r = runNarvo({compressed, "host.bin", "-b", "-d", "-q"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.output;
    return readFile(dir / "host.bin");
}

// A host file whose one record (or fixed records, with -f) holds the given EBCDIC bytes.
void writeHostFile(const ScratchDir& dir, const std::string& name, const Bytes& ebcdic,
                   const std::string& fixed = "") {
    writeFile(dir / "raw.bin", ebcdic);
    std::vector<std::string> args = {"raw.bin", name, "-b", "-c", "-q"};
    if (!fixed.empty()) args.push_back(fixed);
    RunResult r = runNarvo(args, dir.path());
    ASSERT_EQ(r.status, 0) << r.output;
}

bool definitionsPresent() { return fs::exists(kDefinitions / "cp0037.txt"); }

TEST(CliUnicode, EveryCharacterOfEveryPageGoesToItsByteAndBack) {
    if (!definitionsPresent()) GTEST_SKIP() << "code page definitions not available";
    for (int page : kEbcdicPages) {
        SCOPED_TRACE(page);
        const std::map<int, Mapping> mapping = readDefinition(page);
        ASSERT_FALSE(mapping.empty());
        ScratchDir dir;

        // Every character with its own byte, 16 to a line. LF and CR are line handling, not
        // characters; Ctrl-Z stays inside a line, where it is data.
        std::vector<std::pair<uint32_t, uint8_t>> characters;
        for (const auto& [byte, m] : mapping)
            if (m.roundTrip && m.scalar != 0x0A && m.scalar != 0x0D && m.scalar != 0x1A)
                characters.push_back({m.scalar, static_cast<uint8_t>(byte)});
        characters.insert(characters.begin() + 1, {0x1A, 0});
        for (const auto& [byte, m] : mapping)
            if (m.scalar == 0x1A) characters[1].second = static_cast<uint8_t>(byte);
        std::string original;
        Bytes host;
        for (size_t i = 0; i < characters.size(); ++i) {
            original += utf8(characters[i].first);
            host.push_back(characters[i].second);
            if (i % 16 == 15 || i + 1 == characters.size()) original += "\n";
        }
        writeFile(dir / "text.txt", original);

        RunResult packed =
            runNarvo({"text.txt", "text.spk", "-u", pageSwitch(page), "-q"}, dir.path());
        ASSERT_EQ(packed.status, 0) << packed.output;
        EXPECT_EQ(hostBytes(dir, "text.spk"), host);
        RunResult unpacked =
            runNarvo({"text.spk", "back.txt", "-u", pageSwitch(page), "-q"}, dir.path());
        ASSERT_EQ(unpacked.status, 0) << unpacked.output;
        EXPECT_EQ(text(readFile(dir / "back.txt")), original);

        // Every byte that carries a character, decode-only bytes and the line-end characters
        // included, comes back as that character.
        Bytes all;
        std::string expected;
        for (const auto& [byte, m] : mapping) {
            all.push_back(static_cast<uint8_t>(byte));
            expected += utf8(m.scalar);
        }
        writeHostFile(dir, "all.spk", all);
        RunResult decoded =
            runNarvo({"all.spk", "all.txt", "-u", pageSwitch(page), "-q"}, dir.path());
        ASSERT_EQ(decoded.status, 0) << decoded.output;
        EXPECT_EQ(text(readFile(dir / "all.txt")), expected + "\n");
    }
}

// Python's EBCDIC codecs, asked through its standard library: for every printable character
// the codec encodes into one byte that decodes back to it, "E scalar byte"; for every byte that
// decodes to a printable character, "D byte scalar", and to any other, "C byte scalar" (hex).
std::vector<std::string> pythonCodecTable(const std::string& codec) {
    ScratchDir scratch;
    const std::string script =
        "import sys\n"
        "codec = sys.argv[1]\n"
        "for c in map(chr, range(0x10000)):\n"
        "    if 0xD800 <= ord(c) <= 0xDFFF or not c.isprintable(): continue\n"
        "    try: b = c.encode(codec)\n"
        "    except UnicodeEncodeError: continue\n"
        "    if len(b) == 1 and b.decode(codec) == c: print('E %x %x' % (ord(c), b[0]))\n"
        "for b in range(256):\n"
        "    try: c = bytes([b]).decode(codec)\n"
        "    except UnicodeDecodeError: continue\n"
        "    print('%s %x %x' % ('D' if c.isprintable() else 'C', b, ord(c)))\n";
    writeFile(scratch / "table.py", script);
    RunResult r =
        runProgram("/usr/bin/python3", {(scratch / "table.py").string(), codec}, scratch.path());
    EXPECT_EQ(r.status, 0) << r.errors;
    std::vector<std::string> lines;
    std::istringstream in(r.output);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(CliUnicode, AgreesWithPythonsEbcdicCodecsExceptWhereTheirDefinitionsDiffer) {
    if (!definitionsPresent() || !fs::exists("/usr/bin/python3"))
        GTEST_SKIP() << "code page definitions or python3 not available";
    // Where Python's codec and the published definition give a byte different characters. The
    // published definition holds: these bytes must decode to its character.
    struct Exception {
        const char* codec;
        int byte;
        uint32_t published, python;
    };
    const Exception exceptions[] = {
        {"cp273", 0xBC, 0x00AF, 0x203E},   // macron; Python: overline
        {"cp424", 0xB3, 0x2022, 0x00B7},   // bullet; Python: middle dot
        {"cp424", 0xBC, 0x203E, 0x00AF},   // overline; Python: macron
        {"cp1140", 0x9F, 0x00A4, 0x20AC},  // page 37 has the currency sign where 1140 has the euro
    };
    const std::pair<const char*, int> codecs[] = {{"cp037", 37},  {"cp273", 273}, {"cp424", 424},
                                                  {"cp500", 500}, {"cp875", 875}, {"cp1026", 1026},
                                                  {"cp1140", 37}};
    for (const auto& [codec, page] : codecs) {
        SCOPED_TRACE(codec);
        const std::map<int, Mapping> mapping = readDefinition(page);
        std::map<uint32_t, int> byteOf;  // the published byte of each character
        for (const auto& [byte, m] : mapping)
            if (m.roundTrip) byteOf[m.scalar] = byte;
        ScratchDir dir;

        // Compression: every printable character the codec and the page share, 32 to a line.
        std::string original;
        Bytes pythonHost;
        std::map<int, uint32_t> pythonDecodes;
        std::vector<int>
            pythonOnly;  // bytes Python decodes (to a control) and the page leaves empty
        size_t shared = 0;
        for (const std::string& line : pythonCodecTable(codec)) {
            char kind;
            unsigned a, b;
            ASSERT_EQ(std::sscanf(line.c_str(), "%c %x %x", &kind, &a, &b), 3) << line;
            if (kind == 'D') {
                pythonDecodes[static_cast<int>(a)] = b;
                continue;
            }
            if (kind == 'C') {
                if (!mapping.count(static_cast<int>(a))) pythonOnly.push_back(static_cast<int>(a));
                EXPECT_TRUE(!mapping.count(static_cast<int>(a)) ||
                            mapping.at(static_cast<int>(a)).scalar == b)
                    << std::hex << "control at byte " << a;
                continue;
            }
            if (!byteOf.count(a)) continue;
            original += utf8(a);
            pythonHost.push_back(static_cast<uint8_t>(b));
            if (++shared % 32 == 0) original += "\n";
            // Where both hold a character, they put it at the same byte.
            EXPECT_EQ(byteOf[a], static_cast<int>(b)) << std::hex << "U+" << a;
        }
        ASSERT_GT(shared, 100u);
        original += "\n";
        writeFile(dir / "text.txt", original);
        RunResult packed =
            runNarvo({"text.txt", "text.spk", "-u", pageSwitch(page), "-q"}, dir.path());
        ASSERT_EQ(packed.status, 0) << packed.output;
        EXPECT_EQ(hostBytes(dir, "text.spk"), pythonHost);

        // Decompression: every byte that Python decodes to a printable character and that
        // carries one in the page.
        Bytes host;
        std::string expected;
        for (const auto& [byte, scalar] : pythonDecodes) {
            auto m = mapping.find(byte);
            if (m == mapping.end()) continue;
            uint32_t want = scalar;
            for (const Exception& e : exceptions) {
                if (std::string(e.codec) != codec || e.byte != byte) continue;
                EXPECT_EQ(scalar, e.python)
                    << "Python's codec changed at byte " << std::hex << byte;
                EXPECT_EQ(m->second.scalar, e.published);
                want = e.published;
            }
            host.push_back(static_cast<uint8_t>(byte));
            expected += utf8(want);
        }
        writeHostFile(dir, "host.spk", host);
        RunResult unpacked =
            runNarvo({"host.spk", "host.txt", "-u", pageSwitch(page), "-q"}, dir.path());
        ASSERT_EQ(unpacked.status, 0) << unpacked.output;
        EXPECT_EQ(text(readFile(dir / "host.txt")), expected + "\n");

        // Python's cp875 decodes the six bytes that the published page leaves empty to the SUB
        // control; they carry no character, so they end a run.
        const std::vector<int> empty875 = {0xDC, 0xE1, 0xEC, 0xED, 0xFC, 0xFD};
        EXPECT_EQ(pythonOnly, std::string(codec) == "cp875" ? empty875 : std::vector<int>{});
        for (int byte : pythonOnly) {
            writeHostFile(dir, "empty.spk", {0xC1, static_cast<uint8_t>(byte)});
            RunResult r = runNarvo({"empty.spk", "empty.txt", "-u", pageSwitch(page)}, dir.path());
            EXPECT_EQ(r.status, 1);
            char message[64];
            std::snprintf(message, sizeof message, "Byte 0x%02X In Record 1 Not In Code Page %03d",
                          byte, page);
            EXPECT_NE(r.output.find(fatalBannerText(message)), std::string::npos) << r.output;
        }
    }
}

// Line ends, empty lines, CR and Ctrl-Z are those of host text mode: UTF-8 text gives the same
// compressed file as the same text in a PC code page, with and without a byte-order mark.
TEST(CliUnicode, LinesAreCutAsInHostTextMode) {
    const std::string kLong(300, 'L');
    // Each case in ASCII; "@" stands for a letter that is "Ä" in the second round.
    const std::string cases[] = {
        "AB\r\nXY\r\n",
        "AB\r\nXY",
        "A\n\nB",
        "A\r\n\r\n",
        "A\rB\n",
        "A\r\n\x1a",
        "\x1a"
        "B\n",
        "A\x1a"
        "B\n",
        "A\n\r\x1a\r"
        "B",
        "",
        "\n\n\n",
        "\r\r\n",
        "@\n" + kLong + "\n@@",
        "@\n" + kLong + "@",
        "Gr@@e\r\n\r\n@\n",
    };
    for (const char* page : {"-e37", "-lge"}) {
        const bool german = std::string(page) == "-lge";
        for (const std::string& c : cases) {
            SCOPED_TRACE(std::string(page) + " case \"" + c.substr(0, 20) + "\"");
            ScratchDir dir;
            std::string pcText = c, utf8Text = c;
            // "Ä" is 8E in code page 850 and C3 84 in UTF-8.
            for (size_t at; (at = pcText.find('@')) != std::string::npos;)
                pcText.replace(at, 1, german ? "\x8E" : "A");
            for (size_t at; (at = utf8Text.find('@')) != std::string::npos;)
                utf8Text.replace(at, 1, german ? "\xC3\x84" : "A");
            writeFile(dir / "pc.txt", pcText);
            writeFile(dir / "utf8.txt", utf8Text);
            writeFile(dir / "bom.txt", "\xEF\xBB\xBF" + utf8Text);
            std::vector<std::string> pcArgs = {"pc.txt", "pc.spk", "-c", "-q", page};
            if (!german) pcArgs.push_back("-a437");
            ASSERT_EQ(runNarvo(pcArgs, dir.path()).status, 0);
            RunResult u = runNarvo({"utf8.txt", "utf8.spk", "-c", "-q", "-u", page}, dir.path());
            ASSERT_EQ(u.status, 0) << u.output;
            RunResult b = runNarvo({"bom.txt", "bom.spk", "-c", "-q", "-u", page}, dir.path());
            ASSERT_EQ(b.status, 0) << b.output;
            EXPECT_EQ(readFile(dir / "utf8.spk"), readFile(dir / "pc.spk"));
            EXPECT_EQ(readFile(dir / "bom.spk"), readFile(dir / "pc.spk"));
        }
    }
}

TEST(CliUnicode, RoundTripGivesTheTextBackWithBlankEmptyLinesAndLfLineEnds) {
    // Two- and three-byte characters, across the read buffers of both programs (32000 and
    // 8192 bytes).
    const std::pair<const char*, std::string> texts[] = {
        {"-lge", "Grüße aus Köln, 10 DM für Äpfel und Öl, «Übung» § 3\n"},
        {"-lgr", "Καλημέρα κόσμε, ‘δοκιμή’ ΆΈΉ ώ 123\n"},
        {"-lru", "Привет, мир № 5\n"},
    };
    for (const auto& [country, line] : texts) {
        SCOPED_TRACE(country);
        ScratchDir dir;
        std::string body;
        while (body.size() < 70000) body += line;
        const std::string original = "erste Zeile\r\n\r\nnach der Leerzeile\n\n" + body;
        const std::string expected = "erste Zeile\n \nnach der Leerzeile\n \n" + body;
        writeFile(dir / "text.txt", original);
        for (const std::string& program :
             {std::string(NARVO_BINARY), std::string(NARVO16_BINARY)}) {
            SCOPED_TRACE(program);
            RunResult packed =
                runProgram(program, {"text.txt", "t.spk", "-u", country, "-q"}, dir.path());
            ASSERT_EQ(packed.status, 0) << packed.output;
            RunResult unpacked =
                runProgram(program, {"t.spk", "back.txt", "-u", country, "-q"}, dir.path());
            ASSERT_EQ(unpacked.status, 0) << unpacked.output;
            EXPECT_TRUE(text(readFile(dir / "back.txt")) == expected);
        }
    }
}

TEST(CliUnicode, FixedRecordsAndPackFilesComeOutAsUtf8Lines) {
    ScratchDir dir;
    // K to T in code page 37, with "Ä" (4A in page 273) among them, in fixed records of 4.
    writeHostFile(dir, "fixed.spk", {0xD2, 0xD3, 0x4A, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xE2, 0x4A},
                  "-f4");
    RunResult r = runNarvo({"fixed.spk", "fixed.txt", "-u", "-lge", "-q"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(text(readFile(dir / "fixed.txt")), "KLÄN\nOPQR\nSÄ");

    // The PACK sample holds printable ASCII without brackets and carets, where the default
    // tables and page 37 agree: the same lines, ended by LF.
    RunResult pack =
        runNarvo({fixture("report.txt.pack").string(), "pack.txt", "-u", "-q"}, dir.path());
    ASSERT_EQ(pack.status, 0) << pack.output;
    std::string expected = text(readFile(fixture("report.txt.pack.out")));
    for (size_t at; (at = expected.find("\r\n")) != std::string::npos;)
        expected.replace(at, 2, "\n");
    EXPECT_TRUE(text(readFile(dir / "pack.txt")) == expected);
}

TEST(CliUnicode, WhatCannotBeCarriedEndsTheRunAndChangesNothing) {
    struct Case {
        std::string source;  // compressed with -u and the switches, or a host file of bytes
        std::vector<std::string> switches;
        std::string message;
    };
    const std::string longLine(40000, 'x');
    const Case cases[] = {
        {"abc\n\xC3(\n", {}, "Malformed UTF-8 In Line 2 At Byte Offset 4"},
        {"\x80", {}, "Malformed UTF-8 In Line 1 At Byte Offset 0"},
        {"ab\xE2\x82", {}, "Malformed UTF-8 In Line 1 At Byte Offset 2"},
        {"a\r\nb\r\n\xC0\xAF", {}, "Malformed UTF-8 In Line 3 At Byte Offset 6"},
        {"a\n\n\xED\xA0\x80", {}, "Malformed UTF-8 In Line 3 At Byte Offset 3"},
        {longLine + "\xC3"
                    "\n",
         {},
         "Malformed UTF-8 In Line 1 At Byte Offset 40000"},
        {"\xEF\xBB\xBF\xFF", {}, "Malformed UTF-8 In Line 1 At Byte Offset 3"},
        {"a\nb\xE2\x82\xAC\n", {"-lge"}, "Character U+20AC In Line 2 Not In Code Page 273"},
        {"\xF0\x9F\x98\x80", {}, "Character U+1F600 In Line 1 Not In Code Page 037"},
        {"a\xEF\xBB\xBF", {}, "Character U+FEFF In Line 1 Not In Code Page 037"},
        {"a[b", {"-e420"}, "Character U+005B In Line 1 Not In Code Page 420"},
        {longLine + "\n" + longLine + "\xC3\xA9",
         {"-e875"},
         "Character U+00E9 In Line 2 Not In Code Page 875"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        ScratchDir dir;
        writeFile(dir / "src.txt", c.source);
        writeFile(dir / "old.spk", std::string("old target"));
        for (const char* target : {"old.spk", "src.txt"}) {
            std::vector<std::string> args = {"src.txt", target, "-u"};
            args.insert(args.end(), c.switches.begin(), c.switches.end());
            RunResult r = runNarvo(args, dir.path());
            EXPECT_EQ(r.status, 1);
            EXPECT_NE(r.output.find(centredLine(fatalBannerText(c.message))), std::string::npos)
                << r.output;
            EXPECT_EQ(text(readFile(dir / "src.txt")), c.source);
            EXPECT_EQ(text(readFile(dir / "old.spk")), "old target");
            EXPECT_EQ(dir.names(), (std::vector<std::string>{"old.spk", "src.txt"}));
        }
    }
}

TEST(CliUnicode, HostBytesWithoutACharacterEndTheRunNamingRecordAndByte) {
    // Page 424 has no character at byte 70.
    ScratchDir dir;
    Bytes variable(256, 0xC1);
    variable.push_back(0x70);
    writeHostFile(dir, "variable.spk", variable);
    Bytes fixed(23, 0xC1);
    fixed.push_back(0x70);
    writeHostFile(dir, "fixed.spk", fixed, "-f10");
    writeFile(dir / "old.txt", std::string("old target"));
    const std::pair<const char*, const char*> cases[] = {
        {"variable.spk", "Byte 0x70 In Record 2 Not In Code Page 424"},
        {"fixed.spk", "Byte 0x70 In Record 3 Not In Code Page 424"},
    };
    for (const auto& [file, message] : cases) {
        SCOPED_TRACE(file);
        const Bytes before = readFile(dir / file);
        RunResult r = runNarvo({file, "old.txt", "-u", "-e424"}, dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.output.find(centredLine(fatalBannerText(message))), std::string::npos)
            << r.output;
        EXPECT_EQ(readFile(dir / file), before);
        EXPECT_EQ(text(readFile(dir / "old.txt")), "old target");
        // In place, the compressed file stays.
        r = runNarvo({file, "-u", "-e424", "-q"}, dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(readFile(dir / file), before);
    }
    EXPECT_EQ(dir.names(),
              (std::vector<std::string>{"fixed.spk", "old.txt", "raw.bin", "variable.spk"}));
}

TEST(CliUnicode, SwitchesThatCannotGoWithUtf8TextMarkTheUsageScreen) {
    struct Case {
        std::vector<std::string> switches;
        std::string marked;  // the letters of the marked usage lines
    };
    const Case cases[] = {
        {{"-u", "-b"}, "bu"},
        {{"/U", "-B"}, "bu"},
        {{"-b", "-u"}, "bu"},
        {{"-u", "-n"}, "u"},
        {{"-u", "-a850"}, "au"},
        {{"-a437", "-lge", "-u"}, "au"},
        {{"-u", "-a850", "-b", "-n"}, "abu"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.switches.front() + " " + c.switches.back());
        ScratchDir dir;
        writeFile(dir / "a.txt", std::string("text\n"));
        std::vector<std::string> args = {"a.txt"};
        args.insert(args.end(), c.switches.begin(), c.switches.end());
        RunResult r = runNarvo(args, dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.output, usageScreenText(c.marked));
        EXPECT_EQ(text(readFile(dir / "a.txt")), "text\n");
        EXPECT_EQ(dir.names(), std::vector<std::string>{"a.txt"});
    }
    // A country is allowed: only its EBCDIC page is used.
    ScratchDir dir;
    writeFile(dir / "a.txt", std::string("Grüße\n"));
    RunResult r = runNarvo({"a.txt", "a.spk", "-u", "-lge", "-q"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.output;
}

TEST(CliUnicode, ReportNamesUtf8AndThePage) {
    ScratchDir dir;
    writeFile(dir / "a.txt", std::string("Grüße\n"));
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> lines;  // after the mode line, in order
    };
    const Case cases[] = {
        {{"a.txt", "a.spk", "-u", "-lge"},
         {"Codepages: From UTF-8 To 273 (Unicode --> EBCDIC).", "Countries: Austria, Germany."}},
        {{"a.spk", "b.txt", "-u", "-lge"},
         {"Codepages: From 273 To UTF-8 (EBCDIC --> Unicode).", "Countries: Austria, Germany."}},
        {{"a.txt", "c.spk", "-u"}, {"Codepages: From UTF-8 To 037 (Unicode --> EBCDIC)."}},
        {{"a.txt", "d.spk", "-u", "-e273"}, {"Codepages: From UTF-8 To 273 (Unicode --> EBCDIC)."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args.back());
        RunResult r = runNarvo(c.args, dir.path());
        ASSERT_EQ(r.status, 0) << r.output;
        std::string lines = centredLine("Host Text File Compatibility Mode");
        for (const std::string& line : c.lines) lines += centredLine(line);
        EXPECT_NE(r.output.find(lines + "\n"), std::string::npos) << r.output;
    }
    EXPECT_EQ(text(readFile(dir / "b.txt")), "Grüße\n");
}

}  // namespace
