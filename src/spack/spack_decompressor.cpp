// SPACK decompression: header check, then each code expanded into the symbol sink while the
// dictionary mirrors the compressor's. Damaged streams are caught before they can read an
// undefined entry, expand without end or outgrow the expansion stack.
#include "spack/spack_decompressor.h"

#include <algorithm>
#include <array>
#include <memory>

#include "driver/fatal.h"
#include "driver/run_options.h"
#include "header/file_header.h"
#include "records/symbol_sink.h"
#include "spack/bit_stream.h"
#include "spack/lru_dictionary.h"

namespace narvo {

namespace {

constexpr uint16_t kLastFixedCode = 257;
// The compressor's look-ahead holds 2047 symbols, so no code it sends stands for more.
constexpr uint16_t kLongestCode = 2047;

constexpr const char* kInvalidCode = "Invalid Code In Compressed Data";
constexpr const char* kTooDeep = "Compressed Data Too Deeply Nested";

// Everything one decompression needs, allocated once at its start.
struct DecompressorState {
    DecompressorState(const RunOptions& options, BitWriter& writer)
        : dictionary(LruNumbering::decompressor),
          sink(options, writer),
          stackLimit(std::min<uint32_t>(options.settings.expansionStackSize,
                                        kMaxExpansionStackSize)) {
        // The string length of every code: 1 for a fixed code, 0 while an entry holds no
        // phrase. A code of length 0 is free (never defined, taken back, or the entry about
        // to be defined), so the test for it also rules out phrases that refer to themselves.
        length.fill(0);
        for (uint16_t c = 1; c <= kLastFixedCode; ++c) length[c] = 1;
    }

    // Passes the string of a valid code (1..2047 symbols) to the sink, left to right.
    void expandCode(uint16_t c) {
        uint32_t top = 0;
        uint32_t count = 0;
        for (;;) {
            while (c > kLastFixedCode) {
                const LruDictionary::Entry& x = dictionary.entry(c);
                fatalUnless(top < stackLimit, kTooDeep);
                stack[top++] = x.right;
                c = x.left;
            }
            symbols[count++] = c;
            if (top == 0) break;
            c = stack[--top];
        }
        sink.writeTargetSymbols(symbols.data(), count);
    }

    LruDictionary dictionary;
    SymbolSink sink;
    uint32_t stackLimit;
    std::array<uint16_t, 4096> length;
    std::array<uint16_t, kMaxExpansionStackSize> stack;
    std::array<Symbol, kLongestCode> symbols;
};

}  // namespace

void spackDecompress(RunOptions& options, BitReader& reader, BitWriter& writer) {
    checkFileHeader(reader, options, kSpackVersion,
                    options.hostCompatible ? HeaderForm::host : HeaderForm::native);
    auto state = std::make_unique<DecompressorState>(options, writer);
    LruDictionary& dictionary = state->dictionary;
    std::array<uint16_t, 4096>& length = state->length;

    uint16_t c = reader.readCode();
    if (c == 0) {
        state->sink.writeTargetSymbol(kEndSymbol);
        return;
    }
    fatalUnless(c <= kLastFixedCode, kInvalidCode);
    state->expandCode(c);
    uint16_t d = c;
    for (;;) {
        const uint16_t f = reader.readCode();
        if (f == 0) break;
        if (dictionary.freeListEmpty()) {
            // The newest phrase is never in use, so the recency list is never empty here.
            fatalUnless(dictionary.oldest() != 0, kInvalidCode);
            length[dictionary.recycleOldest()] = 0;
        }
        const uint16_t n = length[f];
        fatalUnless(n != 0, kInvalidCode);
        fatalUnless(n <= kLongestCode, kTooDeep);
        if (f <= kLastFixedCode)
            state->sink.writeTargetSymbol(f);
        else
            state->expandCode(f);
        const uint16_t g = dictionary.definePhrase(d, f);
        length[g] = static_cast<uint16_t>(length[d] + n);
        d = f;
    }
    state->sink.writeTargetSymbol(kEndSymbol);
}

}  // namespace narvo
