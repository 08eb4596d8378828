// Symbol source and sink examples: PC lines to host records and back, Ctrl-Z and CR handling,
// record cutting in host binary mode, fixed-format text output.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "records/symbol_sink.h"
#include "records/symbol_source.h"
#include "spack_memory.h"
#include "test_support.h"

namespace narvo::test {
namespace {

constexpr Symbol R = kEndOfRecord;

// The symbol of an ASCII character in host text mode (its EBCDIC byte + 1).
Symbol host(char c) {
    return byteSymbol(defaultTranslationTables().asciiToEbcdic[static_cast<uint8_t>(c)]);
}

// What one read leaves behind: the symbols without the closing end symbol, and the record length
// the settings hold afterwards.
struct SourceRun {
    std::vector<Symbol> symbols;
    uint32_t recordLength;
};

// Each call builds its own settings, so a record length raised by one input does not carry over to
// the next.
SourceRun readSymbols(const Bytes& bytes, ModeSwitches switches = {}) {
    CodingSettings o = optionsFor(switches);
    MemorySource memory(bytes);
    BitReader reader(memory, "source");
    SymbolSource source(o, reader);
    SourceRun run;
    for (Symbol s; (s = source.readSourceSymbol()) != kEndSymbol;) run.symbols.push_back(s);
    EXPECT_EQ(source.readSourceSymbol(), kEndSymbol);  // End again after the end
    // Taken after the last symbol, because reading the source can raise the length in the
    // settings.
    run.recordLength = o.recordLength;
    return run;
}

// The list must include kEndSymbol itself, as nothing here adds it. The record format and length
// arguments replace whatever the switches set.
Bytes writeSymbols(const std::vector<Symbol>& symbols, ModeSwitches switches, bool variable,
                   uint32_t recordLength) {
    CodingSettings o = optionsFor(switches);
    o.variableRecords = variable;
    o.recordLength = recordLength;
    MemorySink memory;
    BitWriter writer(&memory);
    SymbolSink sink(o, writer);
    for (Symbol s : symbols) sink.writeTargetSymbol(s);
    writer.flush();
    return memory.bytes;
}

TEST(SymbolSource, HostTextLinesBecomeRecords) {
    const Symbol A = host('A'), B = host('B'), X = host('X'), Y = host('Y'), blank = host(' ');
    const Symbol ctrlZ = host('\x1a');
    struct Case {
        std::string text;
        std::vector<Symbol> symbols;
    };
    // A line end separates records, so one at the end of the input adds no R, and an empty line
    // becomes a record of one blank. The literals are split after \x1a because a following B would
    // be read as another hex digit.
    const Case cases[] = {
        {"AB\r\nXY\r\n", {A, B, R, X, Y}},
        {"AB\r\nXY", {A, B, R, X, Y}},
        {"A\n\nB", {A, R, blank, R, B}},
        {"A\r\n\r\n", {A, R, blank}},
        {"A\rB\n", {A, B}},
        {"A\r\n\x1a", {A}},
        {"A\x1a"
         "B\x1a",
         {A, ctrlZ, B}},
        {"\x1a"
         "B",
         {ctrlZ, B}},
        {"A\n\r\x1a\r"
         "B",
         {A, R, B}},
        {"", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(readSymbols(toBytes(c.text)).symbols, c.symbols)
            << testing::PrintToString(c.text);
}

TEST(SymbolSource, HostTextRaisesTheRecordLengthToTheLongestLine) {
    EXPECT_EQ(readSymbols(toBytes(std::string(300, 'a') + "\r\nb\r\n")).recordLength, 300u);
    // The last line counts even without a line end.
    EXPECT_EQ(readSymbols(toBytes("b\r\n" + std::string(300, 'a'))).recordLength, 300u);
    EXPECT_EQ(readSymbols(toBytes("short\r\n")).recordLength, 256u);
    // A length given in the switches stays when the lines are shorter.
    EXPECT_EQ(readSymbols(toBytes("short\r\n"), {Mode::hostText, 500}).recordLength, 500u);
    // CRs and a final Ctrl-Z do not count; a Ctrl-Z inside the line does.
    EXPECT_EQ(readSymbols(toBytes(std::string(257, 'a') + "\r\r\x1a")).recordLength, 257u);
    // 257 letters, the Ctrl-Z and the b make 259.
    EXPECT_EQ(readSymbols(toBytes(std::string(257, 'a') + "\x1a"
                                                          "b"))
                  .recordLength,
              259u);
}

TEST(SymbolSource, HostBinaryCutsVariableRecordsAndNativePassesBytes) {
    auto count = [](const std::vector<Symbol>& s) { return std::count(s.begin(), s.end(), R); };
    // Records of 256 put the first R at index 256 and the second at 256 + 1 + 256 = 513. The
    // remaining 88 bytes get none, so 600 + 2 = 602 symbols, with no CR dropped.
    std::vector<Symbol> v600 = readSymbols(Bytes(600, 0x0D), {Mode::hostBinary}).symbols;
    ASSERT_EQ(v600.size(), 602u);
    EXPECT_EQ(v600[256], R);
    EXPECT_EQ(v600[513], R);
    // Two full records need one R between them and none after the second.
    EXPECT_EQ(count(readSymbols(Bytes(512, 0x0A), {Mode::hostBinary}).symbols), 1);
    // With a length of 80 given, no R marks the cuts.
    EXPECT_EQ(count(readSymbols(Bytes(600, 0x0A), {Mode::hostBinary, 80}).symbols), 0);
    // Each symbol is the byte plus one, so 0xFF gives 256.
    EXPECT_EQ(readSymbols(Bytes{0x00, 0x0D, 0x0A, 0x1A, 0xFF}, {Mode::native}).symbols,
              (std::vector<Symbol>{1, 14, 11, 27, 256}));
}

TEST(SymbolSink, WritesLinesRecordsAndRawBytes) {
    const Symbol A = host('A'), B = host('B'), blank = host(' ');
    EXPECT_EQ(writeSymbols({A, B, R, blank, R, B, kEndSymbol}, {}, true, 256),
              toBytes("AB\r\n \r\nB\r\n"));
    // The end symbol closes the open record even when it is empty.
    EXPECT_EQ(writeSymbols({kEndSymbol}, {}, true, 256), toBytes("\r\n"));

    std::vector<Symbol> kToT;
    for (char c = 'K'; c <= 'T'; ++c) kToT.push_back(host(c));
    kToT.push_back(kEndSymbol);
    // Ten letters at length 4 get a line end after the 4th and 8th. The short rest, ST, gets none.
    EXPECT_EQ(writeSymbols(kToT, {}, false, 4), toBytes("KLMN\r\nOPQR\r\nST"));

    // R leaves no byte in binary output; 0xC2 and 0x41 go back to 0xC1 and 0x40.
    EXPECT_EQ(writeSymbols({0xC2, R, 0x41, kEndSymbol}, {Mode::hostBinary}, true, 256),
              (Bytes{0xC1, 0x40}));
    EXPECT_EQ(writeSymbols({1, R, 256, kEndSymbol}, {Mode::native}, true, 256),
              (Bytes{0x00, 0xFF}));
}

}  // namespace
}  // namespace narvo::test
