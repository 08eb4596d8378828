// Round trips in all three modes over varied data, each checked for the exact restored bytes.
#include <gtest/gtest.h>

#include <string>

#include "spack_memory.h"
#include "test_support.h"

namespace narvo::test {
namespace {

struct Random {
    uint32_t state;
    uint32_t next() {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    }
};

Bytes runsOf(size_t n) {
    Bytes b;
    Random r{7};
    while (b.size() < n) b.insert(b.end(), 1 + r.next() % 5000, static_cast<uint8_t>(r.next()));
    b.resize(n);
    return b;
}

Bytes twoLetters(size_t n) {
    Bytes b = randomBytes(n, 99, 2);
    for (auto& x : b) x = x ? 'b' : 'a';
    return b;
}

// Text lines of words, some very long, ended by CR LF.
std::string textLines(size_t n, uint32_t seed) {
    static const char* words[] = {"the",   "host",  "record", "file", "of",
                                  "narvo", "SPACK", "block",  "1024", "line",
                                  "ends",  "code",  "(x)",    "{",    "};"};
    Random r{seed};
    std::string text;
    while (text.size() < n) {
        size_t length = r.next() % 50 == 0 ? 3000 + r.next() % 70000 : 1 + r.next() % 120;
        std::string line;
        while (line.size() < length) {
            line += words[r.next() % 15];
            line += ' ';
        }
        line.resize(length);
        if (line.back() == ' ') line.back() = '.';
        text += line + "\r\n";
    }
    return text;
}

Bytes roundTrip(const Bytes& input, ModeSwitches switches) {
    Bytes packed = compressBytes(input, switches).bytes;
    return decompressBytes(packed, {switches.mode, 0}).bytes;
}

TEST(SpackRoundTrip, BinaryAndNativeRestoreEveryByte) {
    const struct {
        const char* name;
        Bytes data;
    } inputs[] = {
        {"empty", {}},
        {"one byte", {0x41}},
        {"random", randomBytes(300000, 1)},
        {"small alphabet", randomBytes(200000, 2, 5)},
        {"long runs", runsOf(200000)},
        {"one long run", Bytes(100000, 0x00)},
        {"two letters", twoLetters(400000)},
        {"text", toBytes(textLines(400000, 3))},
    };
    const ModeSwitches modes[] = {{Mode::native, 0}, {Mode::hostBinary, 0}, {Mode::hostBinary, 80}};
    for (const auto& input : inputs)
        for (ModeSwitches m : modes)
            EXPECT_EQ(roundTrip(input.data, m), input.data)
                << input.name << ", mode " << static_cast<int>(m.mode) << " -f" << m.fixedLength;
}

// Prose-like text: a vocabulary of a few thousand made-up words of 2 to 11 letters, used with
// a skewed frequency, in lines of 20 to 100 characters. Its codes stand for strings of every
// length, copied from all over the decoder's history, also from near its far end.
std::string variedText(size_t n, uint32_t seed) {
    Random r{seed};
    std::vector<std::string> vocabulary(3000);
    for (auto& word : vocabulary) {
        size_t length = 2 + r.next() % 10;
        for (size_t i = 0; i < length; ++i) word += static_cast<char>('a' + r.next() % 26);
    }
    std::string text;
    std::vector<std::string> lines;
    while (text.size() < n) {
        std::string line;
        if (lines.size() > 100 && r.next() % 40 == 0) {
            // A block of lines again, as headers and notices repeat in real files.
            size_t count = 5 + r.next() % 40;
            size_t from = r.next() % (lines.size() - count / 2);
            for (size_t i = from; i < std::min(lines.size(), from + count); ++i)
                text += lines[i] + "\r\n";
            continue;
        }
        if (lines.size() > 100 && r.next() % 3 == 0) {
            // Text repeats itself: a line from some way back, sometimes with a word changed.
            line = lines[lines.size() - 1 - r.next() % std::min<size_t>(lines.size(), 5000)];
            if (r.next() % 2 == 0) line.insert(r.next() % line.size(), vocabulary[r.next() % 3000]);
        } else {
            size_t length = 20 + r.next() % 81;
            while (line.size() < length) {
                uint32_t rank = r.next() % 3000;
                line += vocabulary[rank * (r.next() % 3000) / 3000];  // small ranks are common
                line += r.next() % 12 == 0 ? ", " : " ";
            }
        }
        lines.push_back(line);
        text += line + "\r\n";
    }
    return text;
}

// A few MB of varied text through host text mode and native mode.
TEST(SpackRoundTrip, MegabytesOfVariedText) {
    const Bytes text = toBytes(variedText(3u << 20, 8));
    EXPECT_EQ(roundTrip(text, {}), text);
    EXPECT_EQ(roundTrip(text, {Mode::native, 0}), text);
}

TEST(SpackRoundTrip, HostTextRestoresLinesByTheRecordRules) {
    // Well-formed text comes back as it was, also with lines far longer than the look-ahead.
    std::string text = textLines(600000, 4);
    EXPECT_EQ(roundTrip(toBytes(text), {}), toBytes(text));
    EXPECT_EQ(roundTrip(toBytes(text), {Mode::hostText, 500}), toBytes(text));
    // Two-letter lines exhaust the node pool and recycle thousands of phrases.
    Bytes ab = twoLetters(300000);
    std::string abText;
    for (size_t i = 0; i < ab.size(); i += 77) {
        auto from = ab.begin() + static_cast<ptrdiff_t>(i);
        abText +=
            std::string(from, from + static_cast<ptrdiff_t>(std::min<size_t>(77, ab.size() - i)));
        abText += "\r\n";
    }
    EXPECT_EQ(roundTrip(toBytes(abText), {}), toBytes(abText));

    // Dropped CRs, empty lines as one blank, Ctrl-Z only kept inside the text, a final CR LF.
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"", "\r\n"},
        {"AB\r\nXY", "AB\r\nXY\r\n"},
        {"A\n\nB\n", "A\r\n \r\nB\r\n"},
        {"A\r\n\r\n", "A\r\n \r\n"},
        {"A\rB\r\n\r\x1a", "AB\r\n"},
        {"A\x1a"
         "B\x1a",
         "A\x1a"
         "B\r\n"},
        {"\x1a"
         "B",
         "\x1a"
         "B\r\n"},
        {std::string(5000, 'q') + "\n\n\n", std::string(5000, 'q') + "\r\n \r\n \r\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(roundTrip(toBytes(c.in), {}), toBytes(c.out)) << testing::PrintToString(c.in);
}

}  // namespace
}  // namespace narvo::test
