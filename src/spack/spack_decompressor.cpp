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
//
// Beside the dictionary it keeps the last 64 Ki symbols written, and for every code where its
// string was last written. A phrase is the string of the code before it followed by its own,
// so it was written as one run when it was defined; most codes are thus copied from that run
// rather than expanded from the dictionary. The expansion remains for strings that have
// dropped out of the history.
struct DecompressorState {
    static constexpr uint32_t kSlots = 65536;
    static constexpr uint32_t kMask = kSlots - 1;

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

    // Writes the string of a valid code c of n symbols (1..2047) into the history and passes
    // it to the sink.
    void emit(uint16_t c, uint32_t n) {
        const uint64_t at = written;
        if (c <= kLastFixedCode) {
            history[at & kMask] = c;
        } else if (lastSeen[c] + kSlots >= at + n) {
            copyWithin(lastSeen[c], at, n);
        } else {
            expandCode(c, at);
        }
        lastSeen[c] = at;
        written = at + n;
        const uint32_t from = static_cast<uint32_t>(at & kMask);
        const uint32_t first = std::min(n, kSlots - from);
        sink.writeTargetSymbols(history.data() + from, first);
        if (first < n) sink.writeTargetSymbols(history.data(), n - first);
    }

    void copyWithin(uint64_t source, uint64_t target, uint32_t n) {
        const uint32_t s = static_cast<uint32_t>(source & kMask);
        const uint32_t t = static_cast<uint32_t>(target & kMask);
        if (s + n <= kSlots && t + n <= kSlots) {
            // The run lies before the target and does not overlap it.
            std::copy_n(history.data() + s, n, history.data() + t);
        } else {
            for (uint32_t i = 0; i < n; ++i)
                history[(target + i) & kMask] = history[(source + i) & kMask];
        }
    }

    // The string of c from the dictionary, left to right, into the history from position at.
    void expandCode(uint16_t c, uint64_t at) {
        uint32_t top = 0;
        for (;;) {
            while (c > kLastFixedCode) {
                const LruDictionary::Entry& x = dictionary.entry(c);
                fatalUnless(top < stackLimit, kTooDeep);
                stack[top++] = x.right;
                c = x.left;
            }
            history[at++ & kMask] = c;
            if (top == 0) break;
            c = stack[--top];
        }
    }

    LruDictionary dictionary;
    SymbolSink sink;
    uint32_t stackLimit;
    uint64_t written = 0;
    std::array<uint16_t, 4096> length;
    std::array<uint64_t, 4096> lastSeen{};
    std::array<uint16_t, kMaxExpansionStackSize> stack;
    std::array<Symbol, kSlots> history;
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
    state->emit(c, 1);
    uint16_t d = c;
    uint64_t dStart = 0;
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
        const uint64_t fStart = state->written;
        state->emit(f, n);
        const uint16_t g = dictionary.definePhrase(d, f);
        length[g] = static_cast<uint16_t>(length[d] + n);
        state->lastSeen[g] = dStart;  // d's string, then f's, as just written
        d = f;
        dStart = fStart;
    }
    state->sink.writeTargetSymbol(kEndSymbol);
}

}  // namespace narvo
