// The symbol sink's spelled bytes: symbols spelled and handed over as bytes, in pieces of any
// size, give the same output as the same symbols written one by one, in every mode.
#include <gtest/gtest.h>

#include <vector>

#include "common/bit_stream.h"
#include "records/symbol_sink.h"
#include "spack_memory.h"
#include "test_support.h"

namespace narvo::test {
namespace {

// Checks two ways of feeding a symbol sink against each other. For a given set of options, one
// fresh sink takes the symbols singly and gives the reference output, while others take the joined
// spellings in slices of several sizes. Both ways finish with the end symbol and a flush before
// the bytes collected in memory are compared.
struct SinkCase {
    const char* name;
    ModeSwitches switches;
    bool variable;
    uint32_t recordLength;
};

Bytes written(const SinkCase& c, const std::vector<Symbol>& symbols, bool spelled, size_t piece) {
    CodingSettings o = optionsFor(c.switches);
    o.variableRecords = c.variable;
    o.recordLength = c.recordLength;
    MemorySink memory;
    BitWriter writer(&memory, 7);  // blocks end inside pieces and records
    SymbolSink sink(o, writer);
    if (!spelled) {
        for (Symbol s : symbols) sink.writeTargetSymbol(s);
    } else {
        // Spellings are joined before anything is written, so a slice edge takes no account of
        // where one symbol's bytes stop.
        Bytes bytes;
        for (Symbol s : symbols) {
            const SymbolSink::Spelling& spelling = sink.spelling(s);
            bytes.insert(bytes.end(), spelling.bytes, spelling.bytes + spelling.count);
        }
        // The step must not be zero, or this loop would not advance; the last slice is cut to what
        // remains.
        for (size_t at = 0; at < bytes.size(); at += piece)
            sink.writeTargetBytes(bytes.data() + at,
                                  static_cast<uint32_t>(std::min(piece, bytes.size() - at)));
    }
    sink.writeTargetSymbol(kEndSymbol);
    writer.flush();
    return memory.bytes;
}

TEST(SymbolSink, SpelledBytesWriteWhatTheSymbolsWrite) {
    std::vector<Symbol> symbols;
    // A record end follows each 16 data bytes; the products wrap at 256, so i = 37 gives 259,
    // stored as 3.
    for (int i = 0; i < 300; ++i)
        symbols.push_back(i % 17 == 16 ? kEndOfRecord : byteSymbol(static_cast<uint8_t>(i * 7)));
    const SinkCase cases[] = {
        {"host text, variable", {Mode::hostText}, true, 256},
        {"host text, fixed 1", {Mode::hostText}, false, 1},
        {"host text, fixed 4", {Mode::hostText}, false, 4},
        {"host text, fixed 80", {Mode::hostText}, false, 80},
        {"host binary", {Mode::hostBinary, 80}, false, 80},
        {"native", {Mode::native}, true, 256},
    };
    for (const SinkCase& c : cases) {
        // The piece size 0 is harmless here because the symbol path does not use it.
        const Bytes expected = written(c, symbols, false, 0);
        for (size_t piece : {1, 3, 64, 1000}) {
            SCOPED_TRACE(testing::Message() << c.name << ", pieces of " << piece);
            EXPECT_EQ(written(c, symbols, true, piece), expected);
        }
    }
}

}  // namespace
}  // namespace narvo::test
