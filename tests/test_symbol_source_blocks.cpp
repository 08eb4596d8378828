// Symbol source block reads: in every mode, symbols taken in blocks of any size are those
// taken one at a time, with the same record length; and once the source has given End it
// stays at End, even when the file delivers more bytes after its end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "records/symbol_source.h"
#include "spack_memory.h"
#include "test_support.h"

namespace narvo::test {
namespace {

struct Taken {
    std::vector<Symbol> symbols;
    uint32_t recordLength;
};

// count symbols, one at a time (blocks empty) or in blocks of the sizes given, in turn, through
// a reader that buffers bufferSize bytes at a time.
Taken take(const Bytes& bytes, ModeSwitches switches, const std::vector<uint32_t>& blocks,
           size_t count, uint32_t bufferSize = kMaxStreamBufferSize) {
    CodingSettings o = optionsFor(switches);
    MemorySource memory(bytes);
    BitReader reader(memory, "source", bufferSize);
    SymbolSource source(o, reader);
    Taken taken;
    taken.symbols.resize(count);
    for (size_t at = 0, turn = 0; at < count; ++turn) {
        if (blocks.empty()) {
            taken.symbols[at++] = source.readSourceSymbol();
            continue;
        }
        const size_t n = std::min<size_t>(blocks[turn % blocks.size()], count - at);
        source.readSourceSymbols(taken.symbols.data() + at, static_cast<uint32_t>(n));
        at += n;
    }
    taken.recordLength = o.recordLength;
    return taken;
}

TEST(SymbolSourceBlocks, BlocksGiveTheSymbolsOfSingleReads) {
    std::string text;
    for (int i = 0; i < 120; ++i) {
        text += std::string(static_cast<size_t>(i * 7 % 300), static_cast<char>('a' + i % 26));
        const char* end = i % 5 == 0    ? "\n\n"
                          : i % 7 == 0  ? "\r\n\x1a\r"
                          : i % 11 == 0 ? "\n\r\r\x1a\x1a\n\r"
                                        : "\r\n";
        text += i % 3 == 0 ? std::string(
                                 "\x1a"
                                 "b") +
                                 end
                           : std::string(end);
    }
    Bytes binary;
    for (int i = 0; i < 3000; ++i) binary.push_back(static_cast<uint8_t>(i * 37 % 29));
    const std::vector<std::pair<std::string, Bytes>> inputs = {
        {"text", toBytes(text)},
        {"text ending in Ctrl-Z", toBytes(text + "x\x1a")},
        {"text ending in CR", toBytes(text + "x\r")},
        {"binary with CR, LF and Ctrl-Z bytes", binary},
        {"empty", {}},
    };
    const std::vector<std::pair<std::string, ModeSwitches>> modes = {
        {"host text", {}},
        {"host text -f500", {Mode::hostText, 500}},
        {"host binary", {Mode::hostBinary}},
        {"host binary -f80", {Mode::hostBinary, 80}},
        {"native", {Mode::native}},
    };
    const std::vector<std::vector<uint32_t>> blockings = {{1}, {3, 1, 2}, {7, 64}, {4096}};
    // Small reader buffers end the buffered runs at every place of a line end: between LF
    // and the CR or Ctrl-Z after it, after a CR, after a Ctrl-Z.
    const std::vector<uint32_t> bufferSizes = {1, 2, 5, 61, kMaxStreamBufferSize};
    for (const auto& [inputName, bytes] : inputs) {
        for (const auto& [modeName, switches] : modes) {
            const size_t count = bytes.size() * 2 + 100;  // well past the end
            const Taken single = take(bytes, switches, {}, count);
            for (const auto& blocks : blockings) {
                for (const uint32_t bufferSize : bufferSizes) {
                    const Taken blocked = take(bytes, switches, blocks, count, bufferSize);
                    EXPECT_EQ(blocked.symbols, single.symbols)
                        << inputName << ", " << modeName << ", blocks from " << blocks[0]
                        << ", buffer " << bufferSize;
                    EXPECT_EQ(blocked.recordLength, single.recordLength)
                        << inputName << ", " << modeName << ", blocks from " << blocks[0]
                        << ", buffer " << bufferSize;
                }
            }
        }
    }
}

// A file that reports its end once and then has more bytes (it grew meanwhile).
class GrowingSource final : public ByteSource {
public:
    size_t read(uint8_t* data, size_t size) override {
        if (++reads_ == 2) return 0;  // the end, reported once
        std::string& part = reads_ == 1 ? first_ : later_;
        const size_t n = std::min(size, part.size());
        std::memcpy(data, part.data(), n);
        part.erase(0, n);
        return n;
    }

private:
    int reads_ = 0;
    std::string first_ = "AB\r\n";
    std::string later_ = std::string(400, 'x') + "\r\n";
};

TEST(SymbolSourceBlocks, EndStaysEndWhenTheFileGrowsAfterIt) {
    for (bool blocks : {false, true}) {
        CodingSettings o = optionsFor({});
        GrowingSource growing;
        BitReader reader(growing, "source");
        SymbolSource source(o, reader);
        std::vector<Symbol> symbols(500);
        if (blocks) {
            source.readSourceSymbols(symbols.data(), static_cast<uint32_t>(symbols.size()));
        } else {
            for (Symbol& s : symbols) s = source.readSourceSymbol();
        }
        EXPECT_EQ(std::count(symbols.begin() + 2, symbols.end(), kEndSymbol), 498) << blocks;
        // The bytes after the end are not read, so their long line does not count either.
        EXPECT_EQ(o.recordLength, 256u) << blocks;
    }
}

}  // namespace
}  // namespace narvo::test
