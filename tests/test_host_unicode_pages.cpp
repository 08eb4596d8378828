// The EBCDIC code pages that only UTF-8 text takes (1047, 1140 to 1149): every byte of every
// page against glibc's iconv converters, the table against its generator, the pages through
// the program in both directions, and -e refusing them without -u.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/symbol.h"
#include "driver/console.h"
#include "host_tools.h"
#include "records/host_unicode_pages.h"
#include "records/unicode_text.h"
#include "screen_texts.h"
#include "test_support.h"

using namespace narvo;
using namespace narvo::test;

namespace {

const int kPages[] = {1047, 1140, 1141, 1142, 1143, 1144, 1145, 1146, 1147, 1148, 1149};

std::string text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// What iconv makes of a file, or nothing when it fails.
std::optional<Bytes> iconvOf(const Bytes& input, const std::string& from, const std::string& to) {
    const std::string iconv = findOnPath("iconv");
    if (iconv.empty()) return std::nullopt;
    ScratchDir dir;
    writeFile(dir / "in", input);
    RunResult r = runProgram(iconv, {"-f", from, "-t", to, (dir / "in").string()}, dir.path());
    if (r.status != 0) return std::nullopt;
    return Bytes(r.output.begin(), r.output.end());
}

Bytes allBytes() {
    Bytes bytes(256);
    for (int b = 0; b < 256; ++b) bytes[b] = static_cast<uint8_t>(b);
    return bytes;
}

// The character of every byte as glibc's converter gives it; empty when it is not at hand.
std::vector<uint32_t> converterCharacters(int page) {
    const std::optional<Bytes> out = iconvOf(allBytes(), "IBM" + std::to_string(page), "UTF-32BE");
    if (!out || out->size() != 1024) return {};
    std::vector<uint32_t> characters(256);
    for (size_t b = 0; b < 256; ++b)
        characters[b] = uint32_t{(*out)[4 * b]} << 24 | uint32_t{(*out)[4 * b + 1]} << 16 |
                        uint32_t{(*out)[4 * b + 2]} << 8 | (*out)[4 * b + 3];
    return characters;
}

std::string converterMissing(int page) {
    return notInstalled("iconv with glibc's IBM" + std::to_string(page) + " converter");
}

TEST(HostUnicodePages, EveryByteOfEveryPageIsGlibcsCharacter) {
    for (int page : kPages) {
        SCOPED_TRACE(page);
        const std::vector<uint32_t> expected = converterCharacters(page);
        if (expected.empty()) GTEST_SKIP() << converterMissing(page);
        const UnicodePage* table = findUnicodePage(static_cast<uint16_t>(page));
        ASSERT_NE(table, nullptr);
        const UnicodeTextInput input(static_cast<uint16_t>(page));
        for (int b = 0; b < 256; ++b) {
            EXPECT_EQ(table->characters[b], expected[b]) << "byte " << b;
            EXPECT_FALSE(table->isDecodeOnly(static_cast<uint8_t>(b))) << "byte " << b;
            EXPECT_EQ(input.symbolOf(expected[b]), byteSymbol(static_cast<uint8_t>(b)))
                << "byte " << b;
        }
        EXPECT_TRUE(isUnicodeOnlyCodePage(static_cast<uint16_t>(page)));
    }
    EXPECT_FALSE(isUnicodeOnlyCodePage(37));
    EXPECT_FALSE(isUnicodeOnlyCodePage(1148 + 2));
}

// The committed table is the generator's output, where glibc's charmap and python3 are at hand.
TEST(HostUnicodePages, CommittedSourceIsTheGeneratorsOutput) {
    const fs::path charmaps = "/usr/share/i18n/charmaps";
    if (!fs::exists(charmaps / "IBM1047.gz")) GTEST_SKIP() << notInstalled("locales");
    if (findOnPath("python3").empty()) GTEST_SKIP() << notInstalled("python3");
    if (converterCharacters(1140).empty()) GTEST_SKIP() << converterMissing(1140);
    ScratchDir scratch;
    const fs::path generated = scratch / "host_unicode_pages.cpp";
    RunResult run =
        runProgram(findOnPath("python3"),
                   {(fs::path(NARVO_SOURCE_DIR) / "tools" / "gen_host_unicode_pages.py").string(),
                    charmaps.string(), generated.string()},
                   scratch.path());
    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(readFile(generated),
              readFile(fs::path(NARVO_SOURCE_DIR) / "src" / "records" / "host_unicode_pages.cpp"));
}

// Through the program: UTF-8 of every character but the line controls to the host bytes that
// glibc's converter gives, and every host byte back to glibc's UTF-8.
TEST(HostUnicodePages, EveryCharacterGoesToGlibcsByteAndBack) {
    for (int page : kPages) {
        SCOPED_TRACE(page);
        const std::string name = "IBM" + std::to_string(page);
        const std::vector<uint32_t> characters = converterCharacters(page);
        if (characters.empty()) GTEST_SKIP() << converterMissing(page);
        Bytes host;
        for (int b = 0; b < 256; ++b)
            if (characters[b] != 0x0A && characters[b] != 0x0D && characters[b] != 0x1A)
                host.push_back(static_cast<uint8_t>(b));
        const std::optional<Bytes> utf8 = iconvOf(host, name, "UTF-8");
        const std::optional<Bytes> allUtf8 = iconvOf(allBytes(), name, "UTF-8");
        ASSERT_TRUE(utf8 && allUtf8);
        const std::string pageSwitch = "-e" + std::to_string(page);

        ScratchDir dir;
        writeFile(dir / "text.txt", text(*utf8) + "\n");
        RunResult r = runNarvo({"text.txt", "text.spk", "-u", pageSwitch}, dir.path());
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_NE(r.output.find(centredLine("Codepages: From UTF-8 To " + std::to_string(page) +
                                            " (Unicode --> EBCDIC).")),
                  std::string::npos)
            << r.output;
        ASSERT_EQ(runNarvo({"text.spk", "host.bin", "-b", "-d", "-q"}, dir.path()).status, 0);
        EXPECT_EQ(readFile(dir / "host.bin"), host);

        // One host record of all 256 bytes; LF (25) and CR (0D) are characters inside it.
        writeFile(dir / "all.bin", allBytes());
        ASSERT_EQ(runNarvo({"all.bin", "all.spk", "-b", "-c", "-q"}, dir.path()).status, 0);
        r = runNarvo({"all.spk", "all.txt", "-u", pageSwitch}, dir.path());
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_NE(r.output.find(centredLine("Codepages: From " + std::to_string(page) +
                                            " To UTF-8 (EBCDIC --> Unicode).")),
                  std::string::npos)
            << r.output;
        EXPECT_EQ(text(readFile(dir / "all.txt")), text(*allUtf8) + "\n");
    }
}

// The places the pages are known for, as their definitions give them.
TEST(HostUnicodePages, BracketsOf1047AndTheEuroSigns) {
    struct Case {
        const char* page;
        std::string utf8;
        Bytes host;
    };
    const Case cases[] = {
        {"-e1047", "{}[]^", {0xC0, 0xD0, 0xAD, 0xBD, 0x5F}},
        {"-e37", "{}[]^", {0xC0, 0xD0, 0xBA, 0xBB, 0xB0}},
        {"-e1140", "\xE2\x82\xAC", {0x9F}},
        {"-e1141", "\xE2\x82\xAC", {0x9F}},
        {"-e1142", "\xE2\x82\xAC", {0x5A}},
        {"-e1143", "\xE2\x82\xAC", {0x5A}},
        {"-e1148", "\xE2\x82\xAC", {0x9F}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        ScratchDir dir;
        writeFile(dir / "a.txt", c.utf8 + "\n");
        ASSERT_EQ(runNarvo({"a.txt", "a.spk", "-u", c.page, "-q"}, dir.path()).status, 0);
        ASSERT_EQ(runNarvo({"a.spk", "a.bin", "-b", "-d", "-q"}, dir.path()).status, 0);
        EXPECT_EQ(readFile(dir / "a.bin"), c.host);
    }
    // The currency sign of 1140's base page 37 is not in 1140.
    ScratchDir dir;
    writeFile(dir / "a.txt", std::string("\xC2\xA4\n"));
    RunResult r = runNarvo({"a.txt", "a.spk", "-u", "-e1140"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find(
                  centredLine(fatalBannerText("Character U+00A4 In Line 1 Not In Code Page 1140"))),
              std::string::npos)
        << r.output;
}

// Without -u the pages have no translation pair: -e refuses them as it refuses any unknown
// page, wherever -u would have stood.
TEST(HostUnicodePages, RefusedWithoutUtf8Text) {
    struct Case {
        std::vector<std::string> switches;
        std::string marked;
    };
    const Case cases[] = {
        {{"-e1047"}, "e"},          {{"-E1140", "-b"}, "e"},           {{"-e1149", "-e37"}, "e"},
        {{"-e1047", "-a850"}, "e"}, {{"-e1047", "-u", "-a850"}, "au"}, {{"-e1150", "-u"}, "e"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.switches.front());
        ScratchDir dir;
        writeFile(dir / "a.txt", std::string("text\n"));
        std::vector<std::string> args = {"a.txt"};
        args.insert(args.end(), c.switches.begin(), c.switches.end());
        RunResult r = runNarvo(args, dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.output, usageScreenText(c.marked));
        EXPECT_EQ(dir.names(), std::vector<std::string>{"a.txt"});
    }
    // -u given after the page, or before it, takes it; so does a later -e over -l.
    for (const std::vector<std::string>& switches :
         {std::vector<std::string>{"-e1047", "-u"}, {"/u", "-e1047"}, {"-u", "-lge", "-e1141"}}) {
        ScratchDir dir;
        writeFile(dir / "a.txt", std::string("text\n"));
        std::vector<std::string> args = {"a.txt", "a.spk", "-q"};
        args.insert(args.end(), switches.begin(), switches.end());
        EXPECT_EQ(runNarvo(args, dir.path()).status, 0) << switches.front();
    }
}

}  // namespace
