// PACK decompression in every mode and record format, as whole runs: host text and host binary,
// fixed and variable records. The expected bytes never come from the decoder: they are the
// files an independent implementation wrote, or the input of PACK files that a small writer of
// this test makes from the format's rules (literal symbols, the preloaded blank runs, and the
// entries that earlier codes defined), with the output the record rules give for it.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "test_support.h"

namespace narvo::test {
namespace {

constexpr uint16_t kEndOfRecord = 257;
constexpr uint16_t kLastEntry = 4095;
constexpr int kLongestBlankRun = 200;

// The EBCDIC bytes of the characters this test writes: blank, full stop, letters and digits,
// which every EBCDIC code page in use puts at these places.
uint8_t ebcdicOf(char c) {
    if (c == ' ') return 0x40;
    if (c == '.') return 0x4B;
    if (c >= '0' && c <= '9') return static_cast<uint8_t>(0xF0 + (c - '0'));
    const bool upper = c >= 'A' && c <= 'Z';
    const int letter = upper ? c - 'A' : c - 'a';
    const uint8_t base = upper ? 0xC0 : 0x80;
    if (letter < 9) return static_cast<uint8_t>(base + 0x01 + letter);
    if (letter < 18) return static_cast<uint8_t>(base + 0x11 + (letter - 9));
    return static_cast<uint8_t>(base + 0x22 + (letter - 18));
}

uint16_t symbolOf(uint8_t byte) { return static_cast<uint16_t>(byte + 1); }

// Writes PACK codes for a list of symbols. Entry n of the preloaded dictionary holds n - 256
// blanks, and the k-th code recycles the least recently used entry, which is 4095 - k as long
// as the codes only name literals, short blank runs and entries defined before: those all
// stand in front of the untouched top of the dictionary. Entry 4095 - k then holds the string
// of code k followed by the first symbol of code k + 1; code k + 1 may name it itself, and it
// then stands for the string of code k followed by that string's first symbol.
class SmallPackWriter {
public:
    std::vector<uint16_t> encode(const std::vector<uint16_t>& symbols) {
        std::vector<uint16_t> codes;
        std::vector<std::vector<uint16_t>> strings;  // the string of each code
        const uint16_t blank = symbolOf(0x40);
        for (size_t i = 0; i < symbols.size();) {
            const size_t k = codes.size();
            EXPECT_LT(k + kLongestBlankRun, size_t{3800}) << "the stream is too long for the model";
            uint16_t code = symbols[i];
            size_t length = 1;
            auto consider = [&](uint16_t candidate, const std::vector<uint16_t>& text) {
                if (text.size() <= length || i + text.size() > symbols.size()) return;
                for (size_t at = 0; at < text.size(); ++at)
                    if (symbols[i + at] != text[at]) return;
                code = candidate;
                length = text.size();
            };
            size_t blanks = 0;
            while (i + blanks < symbols.size() && symbols[i + blanks] == blank &&
                   blanks < kLongestBlankRun)
                ++blanks;
            if (blanks >= 2)
                consider(static_cast<uint16_t>(256 + blanks), std::vector<uint16_t>(blanks, blank));
            for (size_t j = 0; j < k; ++j) {
                std::vector<uint16_t> text = strings[j];
                text.push_back(j + 1 < k ? strings[j + 1][0] : strings[j][0]);
                consider(static_cast<uint16_t>(kLastEntry - j), text);
            }
            codes.push_back(code);
            strings.emplace_back(symbols.begin() + static_cast<long>(i),
                                 symbols.begin() + static_cast<long>(i + length));
            i += length;
        }
        return codes;
    }
};

// The host header with version flag 2, the 12-bit codes most significant bit first, the end
// code, zero bits to the byte, blanks to a multiple of 1024 bytes.
Bytes packFileOf(const std::vector<uint16_t>& codes, bool variable, uint16_t recordLength) {
    Bytes bytes{2,
                static_cast<uint8_t>(variable ? 1 : 0),
                static_cast<uint8_t>(recordLength >> 8),
                static_cast<uint8_t>(recordLength),
                0,
                0,
                0,
                0,
                0,
                0,
                0,
                0};
    uint32_t bits = 0;
    int pending = 0;
    std::vector<uint16_t> all = codes;
    all.push_back(0);
    for (uint16_t code : all) {
        bits = bits << 12 | code;
        pending += 12;
        while (pending >= 8) {
            pending -= 8;
            bytes.push_back(static_cast<uint8_t>(bits >> pending));
        }
        bits &= (1u << pending) - 1;
    }
    if (pending > 0) bytes.push_back(static_cast<uint8_t>(bits << (8 - pending)));
    while (bytes.size() % 1024 != 0) bytes.push_back(0x20);
    return bytes;
}

std::string sampleLine(std::mt19937& random) {
    static const char* const words[] = {"ACCOUNT", "TOTAL", "page", "0042", "Record.", "x"};
    std::string line;
    const int count = 1 + static_cast<int>(random() % 9);
    for (int w = 0; w < count; ++w) {
        line += words[random() % 6];
        line += std::string(1 + random() % (random() % 4 == 0 ? 60 : 3), ' ');
    }
    return line;
}

struct Written {
    Bytes file;
    Bytes expected;
};

// Host text: lines of the sample vocabulary. With variable records each line is a record; with
// fixed records of length R the text is cut every R bytes, and a short last record gets no
// line end.
Written hostText(bool variable, uint16_t recordLength, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint16_t> symbols;
    std::string expected;
    std::string fixedText;
    for (int line = 0; line < 600; ++line) {
        const std::string text = sampleLine(random);
        for (char c : text) symbols.push_back(symbolOf(ebcdicOf(c)));
        if (variable) {
            expected += text + "\r\n";
            symbols.push_back(kEndOfRecord);
        } else {
            fixedText += text;
        }
    }
    for (size_t at = 0; at < fixedText.size(); at += recordLength) {
        expected += fixedText.substr(at, recordLength);
        if (at + recordLength <= fixedText.size()) expected += "\r\n";
    }
    const std::vector<uint16_t> codes = SmallPackWriter().encode(symbols);
    EXPECT_LT(codes.size(), symbols.size() / 2) << "the dictionary was hardly used";
    return {packFileOf(codes, variable, recordLength), toBytes(expected)};
}

// Host binary: raw bytes, blank runs among them; record ends are dropped in output.
Written hostBinary(bool variable, uint16_t recordLength, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint16_t> symbols;
    Bytes expected;
    for (int piece = 0; piece < 400; ++piece) {
        const uint8_t byte = random() % 3 == 0 ? 0x40 : static_cast<uint8_t>(random() % 24);
        const size_t repeat = byte == 0x40 ? random() % 90 : 1 + random() % 3;
        for (size_t n = 0; n < repeat; ++n) {
            symbols.push_back(symbolOf(byte));
            expected.push_back(byte);
            if (variable && expected.size() % recordLength == 0) symbols.push_back(kEndOfRecord);
        }
    }
    const std::vector<uint16_t> codes = SmallPackWriter().encode(symbols);
    EXPECT_LT(codes.size(), symbols.size() / 2) << "the dictionary was hardly used";
    return {packFileOf(codes, variable, recordLength), expected};
}

// The writer's model by hand: the first code recycles entry 4095, which becomes A B once the
// second code begins with B; the second code recycles 4094, which a third code may name at
// once, standing for B followed by B.
TEST(PackModes, TheTestWritersCodesFollowTheRules) {
    const uint16_t a = symbolOf(0xC1), b = symbolOf(0xC2);
    EXPECT_EQ(SmallPackWriter().encode({a, b, a, b}), (std::vector<uint16_t>{a, b, 4095}));
    EXPECT_EQ(SmallPackWriter().encode({a, b, b, b}), (std::vector<uint16_t>{a, b, 4094}));
    const uint16_t blank = symbolOf(0x40);
    EXPECT_EQ(SmallPackWriter().encode({a, blank, blank, blank}), (std::vector<uint16_t>{a, 259}));
}

struct Case {
    const char* what;
    Bytes file;
    std::vector<std::string> switches;
    Bytes expected;
};

TEST(PackModes, EveryModeAndRecordFormatDecompressesToItsBytes) {
    std::vector<Case> cases{
        {"independent, host text, variable",
         readFile(fixture("report.txt.pack")),
         {},
         readFile(fixture("report.txt.pack.out"))},
        {"independent, host text, variable, record length 500",
         readFile(fixture("report.txt.f500.pack")),
         {},
         readFile(fixture("report.txt.f500.pack.out"))},
        {"independent, host binary, variable",
         readFile(fixture("data.bin.pack")),
         {"-b"},
         readFile(fixture("data.bin.pack.out"))},
        {"independent, host binary, fixed 80",
         readFile(fixture("data.bin.f80.pack")),
         {"-b"},
         readFile(fixture("data.bin.f80.pack.out"))},
    };
    struct Made {
        const char* what;
        bool text;
        bool variable;
        uint16_t recordLength;
    };
    for (const Made& m : {Made{"written, host text, variable", true, true, 256},
                          Made{"written, host text, fixed 7", true, false, 7},
                          Made{"written, host text, fixed 80", true, false, 80},
                          Made{"written, host binary, variable 256", false, true, 256},
                          Made{"written, host binary, variable 13", false, true, 13},
                          Made{"written, host binary, fixed 80", false, false, 80}}) {
        const Written w = m.text ? hostText(m.variable, m.recordLength, m.recordLength)
                                 : hostBinary(m.variable, m.recordLength, m.recordLength);
        cases.push_back({m.what, w.file,
                         m.text ? std::vector<std::string>{} : std::vector<std::string>{"-b"},
                         w.expected});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        writeFile(dir / "f.pack", c.file);
        std::vector<std::string> args{"f.pack", "out", "-q"};
        args.insert(args.end(), c.switches.begin(), c.switches.end());
        const RunResult r = runNarvo(args, dir.path());
        ASSERT_EQ(r.status, 0) << r.output;
        const Bytes out = readFile(dir / "out");
        EXPECT_EQ(out.size(), c.expected.size());
        EXPECT_TRUE(out == c.expected) << "output differs";
        EXPECT_TRUE(readFile(dir / "f.pack") == c.file);
    }
}

}  // namespace
}  // namespace narvo::test
