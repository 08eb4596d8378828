// SPACK compressor and decompressor examples in memory: exact files for small sources, the
// host padding, the decoder's handling of ends, truncation and damaged code streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "codec_support.h"
#include "common/bit_stream.h"
#include "common/fatal.h"
#include "spack_memory.h"
#include "test_support.h"

namespace narvo::test {
namespace {

const Bytes kHostHeader{0x05, 0x01, 0x01, 0x00, 0, 0, 0, 0, 0, 0, 0, 0};

// The codes of a native file.
std::vector<uint16_t> nativeCodes(const Bytes& file) {
    Bytes body(file.begin() + 4, file.end());
    MemorySource source(body);
    BitReader reader(source, "codes");
    std::vector<uint16_t> codes;
    uint16_t c;
    while (reader.readBits(12, c)) codes.push_back(c);
    return codes;
}

std::string fatalMessage(const Bytes& file, ModeSwitches switches, uint32_t stackSize = 2048) {
    try {
        decompressBytes(file, switches, stackSize);
    } catch (const Error& e) {
        return e.what();
    }
    return "(no error)";
}

TEST(SpackCompressor, SmallNativeSourcesGiveTheExactFiles) {
    struct Case {
        Bytes source;
        Bytes body;
    };
    const Case cases[] = {
        {{}, {0x00, 0x00, 0x00}},
        {{0x41}, {0x04, 0x20, 0x00}},
        {{0x41, 0x41}, {0x04, 0x20, 0x42, 0x00, 0x00}},
        {{0x41, 0x41, 0x41, 0x41}, {0x04, 0x20, 0x42, 0x10, 0x20, 0x00}},
    };
    for (const Case& c : cases) {
        Bytes expected = kNativeHeader;
        expected.insert(expected.end(), c.body.begin(), c.body.end());
        EXPECT_EQ(compressBytes(c.source, {Mode::native}).bytes, expected)
            << "source of " << c.source.size() << " bytes";
    }
}

TEST(SpackCompressor, RepeatedPairSendsThePhraseCodesAndSkipsADuplicateString) {
    Bytes source;
    for (int i = 0; i < 6; ++i) source.insert(source.end(), {0x61, 0x62});
    std::vector<uint16_t> codes = nativeCodes(compressBytes(source, {Mode::native}).bytes);
    // 7 codes fill 84 bits, so the last byte holds 4 filler bits and no further code.
    EXPECT_EQ(codes, (std::vector<uint16_t>{98, 99, 258, 258, 260, 258, 0}));
}

TEST(SpackCompressor, HostFilesAreWholeBlocksWithTheRecordLengthUpdated) {
    // 5 bytes with a 300-byte line: header, codes, then 0x20 padding to 1024 bytes.
    std::string line(300, 'x');
    CodecResult text = compressBytes(toBytes(line + "\r\nab\r\n"));
    ASSERT_EQ(text.bytes.size(), 1024u);
    EXPECT_EQ(text.bytes[2], 0x01);
    EXPECT_EQ(text.bytes[3], 0x2C);
    EXPECT_EQ(text.bytes.back(), 0x20);

    // An odd number of codes leaves a half byte, completed with zeros before the padding.
    CodecResult binary = compressBytes({0x41}, {Mode::hostBinary});
    Bytes expected = kHostHeader;
    expected.insert(expected.end(), {0x04, 0x20, 0x00});
    expected.resize(1024, 0x20);
    EXPECT_EQ(binary.bytes, expected);

    // A 65536 + 300 byte line moves the length into the long field.
    CodecResult longLine = compressBytes(toBytes(std::string(65836, 'y')));
    EXPECT_EQ(Bytes(longLine.bytes.begin(), longLine.bytes.begin() + 12),
              (Bytes{0x05, 0x01, 0x00, 0x00, 0, 0, 0, 0, 0x00, 0x01, 0x01, 0x2C}));
    EXPECT_EQ(longLine.bytes.size() % 1024, 0u);
}

TEST(SpackCompressor, WithoutOutputTheHeaderIsNotUpdated) {
    CodingSettings o = optionsFor({Mode::hostText});
    Bytes input = toBytes(std::string(300, 'z'));
    MemorySource source(input);
    BitReader reader(source, "source");
    BitWriter writer(nullptr);
    spackCompress(o, reader, writer);
    EXPECT_EQ(o.recordLength, 300u);
    EXPECT_EQ(writer.byteCount(), 1024u);
}

TEST(SpackDecompressor, DecodesTheNativeExamples) {
    EXPECT_EQ(decompressBytes(codeStream(kNativeHeader, {66, 0}), {Mode::native}).bytes,
              Bytes{0x41});
    Bytes four = kNativeHeader;
    four.insert(four.end(), {0x04, 0x20, 0x42, 0x10, 0x20, 0x00});
    EXPECT_EQ(decompressBytes(four, {Mode::native}).bytes, Bytes(4, 0x41));
    // An old native label 7 reads the same.
    Bytes old = codeStream({0x07, 0x89, 0x69, 0xA5}, {66, 0});
    EXPECT_EQ(decompressBytes(old, {Mode::native}).bytes, Bytes{0x41});
}

TEST(SpackDecompressor, HostTextRecordsBecomeLinesAndTheEndAddsALineEnd) {
    EXPECT_EQ(decompressBytes(codeStream(kHostHeader, {0xC2, 0xC3, 0x101, 0})).bytes,
              toBytes("AB\r\n\r\n"));
    EXPECT_EQ(decompressBytes(codeStream(kHostHeader, {0})).bytes, toBytes("\r\n"));
    EXPECT_EQ(decompressBytes(codeStream(kHostHeader, {0x41, 0})).bytes, toBytes(" \r\n"));
    // Binary mode writes the raw EBCDIC bytes and drops the record marks.
    EXPECT_EQ(
        decompressBytes(codeStream(kHostHeader, {0xC2, 0x101, 0x41, 0}), {Mode::hostBinary}).bytes,
        (Bytes{0xC1, 0x40}));
}

TEST(SpackDecompressor, StopsAtTheEndCodeAndCountsNoPadding) {
    Bytes file = codeStream(kHostHeader, {0xC2, 0});  // 12 + 3 bytes
    file.resize(1024, 0x20);
    file.push_back(0xFF);
    CodecResult r = decompressBytes(file);
    EXPECT_EQ(r.bytes, toBytes("A\r\n"));
    EXPECT_EQ(r.readCount, 15u);
}

TEST(SpackDecompressor, TruncatedStreamIsIncomplete) {
    Bytes file = codeStream(kNativeHeader, {66, 66, 258});
    file.resize(file.size() - 1);
    EXPECT_EQ(fatalMessage(file, {Mode::native}), "Input File \"source\" Incomplete");
    EXPECT_EQ(fatalMessage(Bytes{0x01, 0x89}, {Mode::native}), "Input File \"source\" Incomplete");
}

TEST(SpackDecompressor, CodesForFreeEntriesAreRejected) {
    const std::string invalid = "Invalid Code In Compressed Data";
    // A first code that names a phrase, one never defined, the entry being defined (which
    // would refer to itself).
    EXPECT_EQ(fatalMessage(codeStream(kNativeHeader, {258, 0}), {Mode::native}), invalid);
    EXPECT_EQ(fatalMessage(codeStream(kNativeHeader, {66, 66, 300, 0}), {Mode::native}), invalid);
    EXPECT_EQ(fatalMessage(codeStream(kNativeHeader, {66, 258, 0}), {Mode::native}), invalid);
    EXPECT_EQ(fatalMessage(codeStream(kNativeHeader, {66, 67, 259, 0}), {Mode::native}), invalid);

    // 3839 literal codes define all 3838 phrases; the next code takes back 258, the oldest.
    std::vector<uint16_t> codes(3839, 66);
    codes.push_back(258);
    codes.push_back(0);
    EXPECT_EQ(fatalMessage(codeStream(kNativeHeader, codes), {Mode::native}), invalid);
    codes[3839] = 259;  // still defined: two symbols
    EXPECT_EQ(decompressBytes(codeStream(kNativeHeader, codes), {Mode::native}).bytes.size(),
              3839u + 2u);
}

TEST(SpackDecompressor, OverlongAndOverdeepExpansionsAreRejected) {
    const std::string tooDeep = "Compressed Data Too Deeply Nested";
    // Each code names the phrase the code before it defined: lengths grow as 2, 3, 5, 8, ...
    // and code 273 would stand for 2584 symbols, more than any code the compressor sends.
    std::vector<uint16_t> codes{66, 66};
    for (uint16_t c = 258; c <= 272; ++c) codes.push_back(c);
    codes.push_back(0);
    size_t decoded = decompressBytes(codeStream(kNativeHeader, codes), {Mode::native}).bytes.size();
    EXPECT_GT(decoded, 2047u);
    codes.back() = 273;
    codes.push_back(0);
    EXPECT_EQ(fatalMessage(codeStream(kNativeHeader, codes), {Mode::native}), tooDeep);

    // Left-deep phrases (X a), ((X a) a), ... up to 1002 symbols; then enough output that
    // the 502-symbol one has left the decoder's history and must be expanded from the
    // dictionary. That fits the 2047-code stack of the 16-bit build, but not a 100-code stack.
    std::vector<uint16_t> deep{66, 66};  // defines 258 = a a
    uint16_t last = 258;
    uint16_t inner = 0;
    uint16_t next = 259;
    for (int i = 0; i < 1000; ++i, next = static_cast<uint16_t>(next + 2)) {
        deep.push_back(last);  // defines (previous, last)
        deep.push_back(66);    // defines (last, a)
        last = static_cast<uint16_t>(next + 1);
        if (i == 500) inner = last;
    }
    for (int i = 0; i < 70; ++i) deep.push_back(last);
    deep.push_back(inner);
    deep.push_back(0);
    Bytes file = codeStream(kNativeHeader, deep);
    EXPECT_NO_THROW(decompressBytes(file, {Mode::native}, 2047));
    EXPECT_EQ(fatalMessage(file, {Mode::native}, 100), tooDeep);
}

// The decoder's dictionary as the format defines it, while no phrase has been taken back
// (fewer than 3838 phrases): every code after the first defines the next number as the
// string of the code before it followed by its own. The strings and the output follow from
// that rule alone, independently of the decoder.
class PhraseModel {
public:
    PhraseModel() : strings_(4096) {
        for (int c = 1; c <= 256; ++c) strings_[c] = Bytes{static_cast<uint8_t>(c - 1)};
    }
    // Sends code c; returns it.
    uint16_t send(uint16_t c) {
        EXPECT_FALSE(strings_.at(c).empty()) << "code " << c << " is not defined";
        if (previous_ != 0) {
            Bytes joined = strings_[previous_];
            joined.insert(joined.end(), strings_[c].begin(), strings_[c].end());
            EXPECT_LT(next_, 258 + 3838) << "the model holds no recycling";
            strings_[next_++] = std::move(joined);
        }
        codes_.push_back(c);
        output_.insert(output_.end(), strings_[c].begin(), strings_[c].end());
        previous_ = c;
        return c;
    }
    uint16_t literal(uint8_t byte) { return send(static_cast<uint16_t>(byte + 1)); }
    // The number the next sent code defines.
    uint16_t next() const { return next_; }
    size_t length(uint16_t c) const { return strings_.at(c).size(); }
    size_t written() const { return output_.size(); }
    const Bytes& output() const { return output_; }
    Bytes file() const {
        std::vector<uint16_t> codes = codes_;
        codes.push_back(0);
        return codeStream(kNativeHeader, codes);
    }

private:
    std::vector<Bytes> strings_;
    std::vector<uint16_t> codes_;
    Bytes output_;
    uint16_t previous_ = 0;
    uint16_t next_ = 258;
};

// Sends a Fibonacci chain of phrases of the byte b, each code naming the phrase the code
// before it defined, until the last one sent has at least `atLeast` symbols; returns it.
uint16_t fibonacciPhrase(PhraseModel& m, uint8_t b, size_t atLeast) {
    m.literal(b);
    uint16_t last = m.literal(b);
    uint16_t defined = static_cast<uint16_t>(m.next() - 1);
    while (m.length(last) < atLeast) {
        last = m.send(defined);
        defined = static_cast<uint16_t>(m.next() - 1);
    }
    return last;
}

// A code of exactly 2047 symbols (the longest the compressor sends) decodes; one of 2048 is
// refused. The lengths are built as 1597 + 377 + 55 + 13 + 5 (+ 1).
TEST(SpackDecompressor, CodesUpTo2047SymbolsDecode) {
    for (size_t wanted : {2047u, 2048u}) {
        SCOPED_TRACE(wanted);
        PhraseModel m;
        std::vector<uint16_t> fib;  // the chain 1, 2, 3, 5, 8, ... of 'B'
        m.literal('B');
        fib.push_back(m.literal('B'));
        while (m.length(fib.back()) < 1597)
            fib.push_back(m.send(static_cast<uint16_t>(m.next() - 1)));
        auto ofLength = [&](size_t n) {
            for (uint16_t c : fib)
                if (m.length(c) == n) return c;
            ADD_FAILURE() << "no chain code of " << n;
            return fib.front();
        };
        m.send(ofLength(377));  // defines 1597 + 377
        const uint16_t y = static_cast<uint16_t>(m.next() - 1);
        m.send(ofLength(55));
        m.send(ofLength(13));  // defines 55 + 13
        m.send(static_cast<uint16_t>(m.next() - 1));
        m.send(ofLength(5));  // defines 68 + 5
        uint16_t v = static_cast<uint16_t>(m.next() - 1);
        if (wanted == 2048) {
            m.send(v);
            m.literal('B');  // defines 73 + 1
            v = static_cast<uint16_t>(m.next() - 1);
        }
        m.send(y);
        m.send(v);  // defines 1974 + 73 (or 74)
        const uint16_t longest = static_cast<uint16_t>(m.next() - 1);
        ASSERT_EQ(m.length(longest), wanted);
        m.send(longest);
        if (wanted == 2047) {
            EXPECT_EQ(decompressBytes(m.file(), {Mode::native}).bytes, m.output());
        } else {
            EXPECT_EQ(fatalMessage(m.file(), {Mode::native}), "Compressed Data Too Deeply Nested");
        }
    }
}

// The stored compression of runs of 'a' joined by 'b' sends one code of exactly 2047
// symbols, read off the file with the format's rule.
TEST(SpackCompressor, StoredFileOfA2047SymbolMatch) {
    const Bytes file = readFile(fixture("runs2047.bin.n.spk"));
    PhraseModel m;
    size_t longest = 0;
    for (uint16_t c : nativeCodes(file)) {
        if (c == 0) break;
        m.send(c);
        longest = std::max(longest, m.length(c));
    }
    EXPECT_EQ(longest, 2047u);
    EXPECT_EQ(m.output(), readFile(fixture("runs2047.bin")));
}

// A string copied from the decoder's 64 Ki history just before the slots it came from are
// written again: with its end a few units short of them, the copy may overrun into the
// slots of the string written just before it, which must then come from the dictionary.
TEST(SpackDecompressor, CopiesAtTheEndOfTheHistoryWindow) {
    constexpr size_t kWindow = 65536;
    for (size_t gap = 1; gap <= 40; ++gap) {
        SCOPED_TRACE(gap);
        PhraseModel m;
        m.literal('x');
        const uint16_t pair = static_cast<uint16_t>((m.literal('y'), m.next() - 1));  // "xy"
        const uint16_t longPhrase = fibonacciPhrase(m, 'c', 80);  // 89 symbols of 'c'
        m.literal('z');
        const uint16_t filler = fibonacciPhrase(m, 'p', 1000);
        m.send(pair);
        const size_t start = m.written();
        m.send(longPhrase);
        // Other output until the long phrase's next copy ends `gap` units before its slots.
        const size_t n = m.length(longPhrase);
        const size_t end = start + kWindow - gap;
        while (m.written() + m.length(filler) + n <= end) m.send(filler);
        while (m.written() + n < end) m.literal('q');
        ASSERT_EQ(m.written() + n, end);
        m.send(longPhrase);
        m.send(pair);
        m.send(longPhrase);
        EXPECT_EQ(decompressBytes(m.file(), {Mode::native}).bytes, m.output());
    }
}

TEST(SpackDecompressor, ArbitraryCodeStreamsEndWithoutACrash) {
    // Random codes: every stream ends with a result or one of the decoder's two damage
    // messages, never a crash, a hang or another failure.
    uint32_t x = 12345;
    for (int round = 0; round < 200; ++round) {
        std::vector<uint16_t> codes;
        for (int i = 0; i < 5000; ++i) {
            x = x * 1664525u + 1013904223u;
            uint16_t c = static_cast<uint16_t>((x >> 8) % (round % 2 ? 600 : 4096));
            codes.push_back(c == 0 ? 1 : c);
        }
        codes.push_back(0);
        const std::string message = fatalMessage(codeStream(kNativeHeader, codes), {Mode::native});
        EXPECT_TRUE(message == "(no error)" || message == "Invalid Code In Compressed Data" ||
                    message == "Compressed Data Too Deeply Nested")
            << message;
    }
}

}  // namespace
}  // namespace narvo::test
