// The PACK decompressor: turns the host's older LZW-style code stream into symbols for the
// symbol sink. It owns the PackDictionary, a dictionary that is full from the start (blank
// runs), ordered by recency in a doubly linked list, whose strings are produced without a
// stack by reversing the prefix links on the way down and restoring them on the way out.
#include "pack/pack_decoder.h"

#include <array>
#include <cstdint>

#include "driver/fatal.h"
#include "driver/run_options.h"
#include "header/file_header.h"
#include "records/symbol_sink.h"
#include "spack/bit_stream.h"
#include "spack/symbol.h"

namespace narvo {

namespace {

constexpr uint16_t kTableSize = 4096;       // one slot per 12-bit code
constexpr uint16_t kFirstEntry = 258;       // codes 1..257 are symbols, 258..4095 entries
constexpr uint16_t kLastEntry = kTableSize - 1;
constexpr unsigned kEntryCount = kLastEntry - kFirstEntry + 1;  // 3838

// A walk that cannot end in a symbol: the stream names an entry whose prefix chain was broken
// by recycling it in its own step.
constexpr const char* kDamagedMessage = "Input File \"%s\" Damaged";

// Four tables indexed by code. Every value stored in them is a code (below 4096): symbols,
// entries, 12-bit codes read from the stream, or 0. So every index taken from them is in
// bounds, whatever the input.
struct PackDictionary {
    std::array<uint16_t, kTableSize> prefix{};  // string of the entry minus its last symbol
    std::array<uint16_t, kTableSize> suffix{};  // last symbol of the entry
    std::array<uint16_t, kTableSize> next{};    // toward less recently used; next[0] = newest
    std::array<uint16_t, kTableSize> prev{};    // toward more recently used; prev[0] = oldest
    uint16_t lastEntry = 0;                     // entry of the previous code, suffix still open

    // Entry n holds n - 256 blanks; the list runs 258 (newest) .. 4095 (oldest).
    void preload(Symbol blank) {
        prefix[kFirstEntry] = blank;
        for (uint16_t n = kFirstEntry; n <= kLastEntry; ++n) {
            if (n > kFirstEntry) prefix[n] = static_cast<uint16_t>(n - 1);
            suffix[n] = blank;
            next[n] = n == kLastEntry ? 0 : static_cast<uint16_t>(n + 1);
            prev[n] = n == kFirstEntry ? 0 : static_cast<uint16_t>(n - 1);
        }
        next[0] = kFirstEntry;
        prev[0] = kLastEntry;
        lastEntry = 0;
    }
};

}  // namespace

void decodePack(RunOptions& options, BitReader& reader, BitWriter& writer) {
    PackDictionary dictionary;
    dictionary.preload(static_cast<Symbol>(options.tables.asciiToEbcdic[32] + 1));
    checkFileHeader(reader, options, kPackVersion, HeaderForm::host);
    SymbolSink sink(options, writer);

    uint16_t* const prefix = dictionary.prefix.data();
    uint16_t* const suffix = dictionary.suffix.data();
    uint16_t* const next = dictionary.next.data();
    uint16_t* const prev = dictionary.prev.data();

    for (uint16_t code = reader.readCode(); code != kEndSymbol; code = reader.readCode()) {
        // Recycle the least recently used entry for the string this code starts.
        const uint16_t recycled = prev[0];
        const uint16_t newer = prev[recycled];
        prev[0] = newer;
        next[newer] = 0;

        uint16_t first = code;       // first symbol of the string
        uint16_t head = recycled;    // front of the chain that moves to the list's front
        uint16_t link = 0;           // reversed link: the entry walked before, 0 for code
        if (code >= kFirstEntry) {
            // Walk down to the first symbol, moving each entry in front of the one walked
            // before and pointing its prefix back up toward the code.
            uint16_t behind = recycled;
            uint16_t x = code;
            unsigned steps = 0;
            do {
                fatalUnlessNamed(++steps <= kEntryCount, kDamagedMessage, reader.sourceName());
                next[prev[x]] = next[x];
                prev[next[x]] = prev[x];
                next[x] = behind;
                prev[behind] = x;
                const uint16_t up = prefix[x];
                prefix[x] = link;
                link = x;
                behind = x;
                x = up;
            } while (x >= kFirstEntry);
            // Reversed links lead a looping walk back to the code, whose reversed link is 0.
            fatalUnlessNamed(x != kEndSymbol, kDamagedMessage, reader.sourceName());
            first = x;
            head = link;
        }

        // The walked chain, then the recycled entry, go to the front of the list.
        next[recycled] = next[0];
        prev[next[0]] = recycled;
        next[0] = head;
        prev[head] = 0;

        // The previous string's entry ends with this string's first symbol.
        suffix[dictionary.lastEntry] = first;
        dictionary.lastEntry = recycled;

        // Out: the first symbol, then the suffixes from the shortest prefix up to the code,
        // putting every prefix link back on the way.
        sink.writeTargetSymbol(first);
        uint16_t back = first;
        for (uint16_t x = link; x != 0;) {
            const uint16_t down = prefix[x];
            sink.writeTargetSymbol(suffix[x]);
            prefix[x] = back;
            back = x;
            x = down;
        }

        // The new entry: this string followed by the first symbol of the next one.
        prefix[recycled] = code;
    }
}

}  // namespace narvo
