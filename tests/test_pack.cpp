// Tests of the PACK decompressor: the blank-run dictionary, recycling and the recency list,
// the output in every mode and record format, truncated and damaged streams, the files of an
// independent implementation, and round trips of streams made by the test encoder.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "codec_support.h"
#include "common/bit_stream.h"
#include "common/byte_stream.h"
#include "common/fatal.h"
#include "pack/pack_decoder.h"
#include "pack_test_encoder.h"
#include "records/symbol_source.h"
#include "records/translation_tables.h"
#include "test_support.h"

namespace narvo {
namespace {

using test::Bytes;
using test::packFile;
using test::PackLayout;
using test::toBytes;

using test::codingFor;
using test::Mode;

// Decodes a whole PACK file; the options show the record settings the header gave.
Bytes decode(const Bytes& file, CodingSettings& options) {
    MemorySource source(file);
    MemorySink sink;
    auto reader = std::make_unique<BitReader>(source, "t.pack");
    auto writer = std::make_unique<BitWriter>(&sink);
    decodePack(options, *reader, *writer);
    EXPECT_TRUE(writer->flush());
    return sink.bytes;
}

Bytes decode(const Bytes& file, Mode mode = Mode::hostText) {
    CodingSettings options = codingFor(mode);
    return decode(file, options);
}

std::string decodeText(const std::vector<uint16_t>& codes, const PackLayout& layout = {}) {
    Bytes out = decode(packFile(codes, layout));
    return std::string(out.begin(), out.end());
}

// The message of the fatal error that decoding raises, or "" when it completes.
std::string decodeFailure(const Bytes& file, Mode mode = Mode::hostText) {
    try {
        decode(file, mode);
    } catch (const Error& error) {
        return error.what();
    }
    return "";
}

constexpr uint16_t kA = 0xC2;  // symbol of EBCDIC A
constexpr uint16_t kB = 0xC3;  // symbol of EBCDIC B
constexpr uint16_t kEor = 0x101;

TEST(PackDecoder, HostTextExamples) {
    struct Case {
        const char* name;
        std::vector<uint16_t> codes;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"end code alone", {}, ""},
        {"one blank, no line end after it", {65}, " "},
        {"first blank-run entry", {258}, "  "},
        {"longest blank run", {4095}, std::string(3839, ' ')},
        {"letters and a record end", {kA, kB, kEor}, "AB\r\n"},
        {"empty records", {kA, kEor, kEor, kB}, "A\r\n\r\nB"},
        // The first code recycles 4095, the second 4094: 4095 now holds A B.
        {"entry made from two literals", {kA, kB, 4095}, "ABAB"},
        // 4093 is recycled by the code 4095 and named at once: A B and its own first symbol.
        {"entry of the code just before", {kA, kB, 4095, 4093}, "ABABABA"},
        // 4093 holds A B A; 4092, named at once, holds 4093 and its own first symbol.
        {"chains of entries", {kA, kB, 4095, 4093, 4092}, "ABABABAABAA"},
        // After the longest run 4095 is the oldest entry again, so the literal recycles it:
        // 4095 then holds A and the first symbol of the next string.
        {"longest run, then a literal", {4095, kA, 4095}, std::string(3839, ' ') + "AAA"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decodeText(c.codes), c.expected);
    }
}

TEST(PackDecoder, BinaryAndNativeModesWriteRawBytesAndDropRecordEnds) {
    const Bytes file = packFile({65, kA, kEor, kB, 258, kEor});
    const Bytes expected = {0x40, 0xC1, 0xC2, 0x40, 0x40};
    EXPECT_EQ(decode(file, Mode::hostBinary), expected);
    // The host header is read whatever the mode says.
    EXPECT_EQ(decode(file, Mode::native), expected);
}

TEST(PackDecoder, HeaderSetsTheRecordFormat) {
    // Fixed records of 2 bytes: a line end after every second byte, none after a short last.
    PackLayout fixed;
    fixed.variableRecords = false;
    fixed.recordLength = 2;
    EXPECT_EQ(decodeText({kA, kB, 258, kA}, fixed), "AB\r\n  \r\nA");

    PackLayout longRecords;
    longRecords.recordLength = 70000;
    CodingSettings options = codingFor(Mode::hostText);
    EXPECT_EQ(decode(packFile({kA}, longRecords), options), Bytes{'A'});
    EXPECT_TRUE(options.variableRecords);
    EXPECT_EQ(options.recordLength, 70000u);
}

TEST(PackDecoder, HeaderErrors) {
    Bytes spack = packFile({kA});
    spack[0] = 5;
    EXPECT_EQ(decodeFailure(spack, Mode::native), "Invalid File Header: Narvo Version Flag");
    Bytes filler = packFile({kA});
    filler[5] = 1;
    EXPECT_EQ(decodeFailure(filler), "Invalid File Header: Non-Zero Filler 1");
    EXPECT_EQ(decodeFailure(Bytes{2, 1, 1}), "Input File \"t.pack\" Incomplete");
}

TEST(PackDecoder, TruncatedStreamsAreIncomplete) {
    PackLayout unfinished;
    unfinished.endCode = false;
    unfinished.pad = false;
    // Two codes end on a byte boundary; one and a half codes end inside a code.
    Bytes whole = packFile({kA, kB}, unfinished);
    EXPECT_EQ(decodeFailure(whole), "Input File \"t.pack\" Incomplete");
    Bytes cut = packFile({kA, kB, 4095}, unfinished);
    cut.pop_back();
    EXPECT_EQ(decodeFailure(cut), "Input File \"t.pack\" Incomplete");
    // Nothing after the end code is read, whatever follows it.
    PackLayout bare;
    bare.pad = false;
    Bytes trailing = packFile({kA, kB}, bare);
    trailing.insert(trailing.end(), {0xC2, 0xC3, 0x10, 0x41});
    EXPECT_EQ(decode(trailing), toBytes("AB"));
}

TEST(PackDecoder, WalksThatCannotEndAreDamaged) {
    const std::string damaged = "Input File \"t.pack\" Damaged";
    // 4095 named twice: the second walk finds 4095 as its own prefix.
    EXPECT_EQ(decodeFailure(packFile({4095, 4095})), damaged);

    // Random streams that often name the entries about to be recycled: each decodes or ends
    // as damaged, and none hangs or reads outside the tables.
    std::mt19937 random(4);
    int failures = 0;
    for (int round = 0; round < 100; ++round) {
        std::vector<uint16_t> codes;
        for (int i = 0; i < 200; ++i) {
            switch (random() % 4) {
                case 0: codes.push_back(static_cast<uint16_t>(1 + random() % 257)); break;
                case 1: codes.push_back(static_cast<uint16_t>(4095 - random() % 8)); break;
                default: codes.push_back(static_cast<uint16_t>(258 + random() % 3838)); break;
            }
        }
        std::string failure = decodeFailure(packFile(codes));
        if (!failure.empty()) {
            ++failures;
            EXPECT_EQ(failure, damaged);
        }
    }
    EXPECT_GT(failures, 0);
}

// The output a decoding writes before it fails, and the failure's message.
std::pair<Bytes, std::string> decodeUntilFailure(const Bytes& file, Mode mode) {
    CodingSettings options = codingFor(mode);
    MemorySource source(file);
    MemorySink sink;
    BitReader reader(source, "t.pack");
    BitWriter writer(&sink);
    std::string failure;
    try {
        decodePack(options, reader, writer);
    } catch (const Error& error) {
        failure = error.what();
    }
    EXPECT_TRUE(writer.flush());
    return {sink.bytes, failure};
}

TEST(PackDecoder, DamagedWalksLeaveTheOutputBeforeThemIntact) {
    // 3838 letters recycle every preloaded entry once, so that 4095, recycled by the first
    // letter, is the oldest again and holds the first two letters. Naming it in the step that
    // recycles it writes those two letters and leaves it as its own prefix; naming it once
    // more starts a walk that claims three bytes and runs through 3838 steps, far past the
    // start of its string, before it is found damaged. Everything before it must arrive as
    // written: 3838 letters, then the first two again.
    struct Case {
        Mode mode;
        uint8_t firstLetter;  // what the symbol 0xC2 (EBCDIC A) becomes
    };
    for (const Case& c : {Case{Mode::hostText, 'A'}, Case{Mode::hostBinary, 0xC1}}) {
        std::vector<uint16_t> codes;
        Bytes expected;
        for (int i = 0; i < 3838; ++i) {
            codes.push_back(static_cast<uint16_t>(kA + i % 9));  // A .. I
            expected.push_back(static_cast<uint8_t>(c.firstLetter + i % 9));
        }
        codes.insert(codes.end(), {4095, 4095});
        expected.insert(expected.end(), {c.firstLetter, static_cast<uint8_t>(c.firstLetter + 1)});
        const auto [output, failure] = decodeUntilFailure(packFile(codes), c.mode);
        EXPECT_EQ(failure, "Input File \"t.pack\" Damaged");
        EXPECT_EQ(output, expected);
    }
}

TEST(PackDecoder, FilesOfAnIndependentImplementation) {
    EXPECT_EQ(decode(test::readFile(test::fixture("report.txt.pack")), Mode::hostText),
              test::readFile(test::fixture("report.txt.pack.out")));
    EXPECT_EQ(decode(test::readFile(test::fixture("data.bin.f80.pack")), Mode::hostBinary),
              test::readFile(test::fixture("data.bin.f80.pack.out")));
}

// Text-like bytes with blank runs of every length and some raw bytes.
Bytes sampleData(size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    const std::string words[] = {"RECORD ", "TOTAL ", "ACCOUNT ", "PAGE ", "0001 ", "\n"};
    Bytes data;
    while (data.size() < size) {
        switch (random() % 5) {
            case 0: data.insert(data.end(), random() % 200, 0x40); break;
            case 1: data.push_back(static_cast<uint8_t>(random())); break;
            default: {
                const std::string& w = words[random() % 6];
                data.insert(data.end(), w.begin(), w.end());
            }
        }
    }
    data.resize(size);
    return data;
}

TEST(PackDecoder, RoundTripsOfEncodedStreams) {
    const Symbol blank = static_cast<Symbol>(defaultTranslationTables().asciiToEbcdic[32] + 1);
    for (size_t size : {size_t{1}, size_t{5000}, size_t{400000}}) {
        SCOPED_TRACE(size);
        const Bytes data = sampleData(size, static_cast<uint32_t>(size));
        std::vector<Symbol> symbols;
        for (uint8_t b : data) symbols.push_back(byteSymbol(b));
        const std::vector<uint16_t> codes = test::PackTestEncoder(blank).encode(symbols);
        if (size == 400000) {  // recycles thousands of entries
            EXPECT_LT(codes.size(), size / 3);
        }
        EXPECT_EQ(decode(packFile(codes), Mode::native), data);
    }

    // Host text records: EndOfRecord symbols become line ends, EBCDIC letters ASCII.
    const TranslationTables& tables = defaultTranslationTables();
    std::vector<Symbol> symbols;
    std::string expected;
    for (int line = 0; line < 3000; ++line) {
        std::string text = "LINE " + std::to_string(line % 37) + std::string(line % 90, ' ') + "X";
        for (char ch : text) symbols.push_back(byteSymbol(tables.asciiToEbcdic[uint8_t(ch)]));
        symbols.push_back(kEndOfRecord);
        expected += text + "\r\n";
    }
    Bytes out = decode(packFile(test::PackTestEncoder(blank).encode(symbols)));
    EXPECT_EQ(std::string(out.begin(), out.end()), expected);
}

// The encoder matches the independent implementation's files byte for byte, so the streams
// it makes for round trips and benchmarks are the host's own kind.
TEST(PackTestEncoder, WritesTheFilesOfAnIndependentImplementation) {
    struct Case {
        const char* source;
        bool binary;
        uint32_t fixedLength;
        const char* pack;
    };
    for (const Case& c : {Case{"report.txt", false, 0, "report.txt.pack"},
                          Case{"data.bin", true, 80, "data.bin.f80.pack"}}) {
        SCOPED_TRACE(c.pack);
        CodingSettings options = codingFor(c.binary ? Mode::hostBinary : Mode::hostText);
        if (c.fixedLength != 0) {
            options.variableRecords = false;
            options.recordLength = c.fixedLength;
        }
        const Bytes data = test::readFile(test::fixture(c.source));
        MemorySource source(data);
        auto reader = std::make_unique<BitReader>(source, c.source);
        SymbolSource symbolSource(options, *reader);
        std::vector<Symbol> symbols;
        for (Symbol s = symbolSource.readSourceSymbol(); s != kEndSymbol;
             s = symbolSource.readSourceSymbol())
            symbols.push_back(s);
        const Symbol blank = static_cast<Symbol>(options.tables.asciiToEbcdic[32] + 1);
        PackLayout layout;
        layout.variableRecords = options.variableRecords;
        layout.recordLength = options.recordLength;
        EXPECT_EQ(packFile(test::PackTestEncoder(blank).encode(symbols), layout),
                  test::readFile(test::fixture(c.pack)));
    }
}

}  // namespace
}  // namespace narvo

namespace narvo {
namespace {

TEST(PackRuns, DecompressesHostFilesByAutoselection) {
    test::ScratchDir dir;
    test::writeFile(dir / "report.pack", test::readFile(test::fixture("report.txt.pack")));
    test::writeFile(dir / "data.pack", test::readFile(test::fixture("data.bin.f80.pack")));
    test::RunResult text = test::runNarvo({"report.pack", "report.txt"}, dir.path());
    EXPECT_EQ(text.status, 0) << text.output;
    EXPECT_EQ(test::readFile(dir / "report.txt"),
              test::readFile(test::fixture("report.txt.pack.out")));
    test::RunResult binary = test::runNarvo({"-b", "data.pack"}, dir.path());  // in place
    EXPECT_EQ(binary.status, 0) << binary.output;
    EXPECT_EQ(test::readFile(dir / "data.pack"),
              test::readFile(test::fixture("data.bin.f80.pack.out")));
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"data.pack", "report.pack", "report.txt"}));
}

TEST(PackRuns, DamagedStreamEndsTheRunAndKeepsTheSource) {
    test::ScratchDir dir;
    const Bytes damaged = packFile({4095, 4095});
    test::writeFile(dir / "bad.pack", damaged);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"bad.pack", "out.txt"}, std::vector<std::string>{"bad.pack"}}) {
        test::RunResult run = test::runNarvo(args, dir.path());
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.output.find("*** Input File \"bad.pack\" Damaged, use \"-h\" for help ***"),
                  std::string::npos)
            << run.output;
        EXPECT_EQ(dir.names(), std::vector<std::string>{"bad.pack"});
        EXPECT_EQ(test::readFile(dir / "bad.pack"), damaged);
    }
}

}  // namespace
}  // namespace narvo
