// The PACK decompressor: turns the host's older LZW-style code stream into symbols for the
// symbol sink. It owns the PackDictionary, a dictionary that is full from the start (blank
// runs), ordered by recency in a doubly linked list, whose strings are produced without a
// stack by reversing the prefix links on the way down and restoring them on the way out.
#include "pack/pack_decoder.h"

#include <array>
#include <cstdint>

#include "common/coding_settings.h"
#include "common/fatal.h"
#include "common/symbol.h"
#include "header/file_header.h"
#include "records/symbol_sink.h"
#include "spack/bit_stream.h"

namespace narvo {

namespace {

constexpr uint16_t kTableSize = 4096;       // one slot per 12-bit code
constexpr uint16_t kFirstEntry = 258;       // codes 1..257 are symbols, 258..4095 entries
constexpr uint16_t kLastEntry = kTableSize - 1;
constexpr unsigned kEntryCount = kLastEntry - kFirstEntry + 1;  // 3838

// A walk that cannot end in a symbol: the stream names an entry whose prefix chain was broken
// by recycling it in its own step.
[[noreturn]] [[gnu::noinline, gnu::cold]] void failDamaged(const BitReader& reader) {
    raiseFatal(formatNamed("Input File \"%s\" Damaged", reader.sourceName()));
}

// One slot per code, holding the four fields of an entry side by side so that a step of a
// walk touches one place. Every value stored in the fields is a code (below 4096): symbols,
// entries, 12-bit codes read from the stream, or 0. So every index taken from them is in
// bounds, whatever the input.
struct PackEntry {
    uint16_t prefix;  // string of the entry minus its last symbol
    uint16_t suffix;  // last symbol of the entry
    uint16_t next;    // toward less recently used; slot 0: the most recently used entry
    uint16_t prev;    // toward more recently used; slot 0: the least recently used entry
};

struct PackDictionary {
    std::array<PackEntry, kTableSize> entries{};
    uint16_t lastEntry = 0;  // entry of the previous code, whose suffix is still open

    // Entry n holds n - 256 blanks; the list runs 258 (newest) .. 4095 (oldest).
    void preload(Symbol blank) {
        for (uint16_t n = kFirstEntry; n <= kLastEntry; ++n) {
            PackEntry& entry = entries[n];
            entry.prefix = n == kFirstEntry ? blank : static_cast<uint16_t>(n - 1);
            entry.suffix = blank;
            entry.next = n == kLastEntry ? 0 : static_cast<uint16_t>(n + 1);
            entry.prev = n == kFirstEntry ? 0 : static_cast<uint16_t>(n - 1);
        }
        entries[0].next = kFirstEntry;
        entries[0].prev = kLastEntry;
        lastEntry = 0;
    }
};

// Decoded strings, spelled as the bytes the sink would write for them, collected so that the
// sink takes them in pieces of about 8 KiB rather than symbol by symbol. Whatever is pending
// is passed on before any failure is raised, so a failed write of earlier output stays the
// first failure, as it is when every symbol is written at once.
class PackOutput {
public:
    explicit PackOutput(SymbolSink& sink) : sink_(sink) {}

    void add(Symbol s) {
        const SymbolSink::Spelling& spelling = sink_.spelling(s);
        bytes_[used_] = spelling.bytes[0];
        bytes_[used_ + 1] = spelling.bytes[1];
        used_ += spelling.count;
    }
    // After each string: a full batch goes to the sink.
    void passIfFull() {
        if (used_ >= kBatch) pass();
    }
    void pass() {
        sink_.writeTargetBytes(bytes_.data(), used_);
        used_ = 0;
    }

private:
    static constexpr uint32_t kBatch = 8192;
    // A string holds at most the first symbol and one suffix per entry, each at most two
    // bytes; add writes two bytes whatever the spelling's length.
    static constexpr uint32_t kLongestString = 1 + kEntryCount;

    SymbolSink& sink_;
    uint32_t used_ = 0;
    std::array<uint8_t, kBatch + 2 * kLongestString + 2> bytes_;
};

// The next code; a failure to read it (the source ends or fails) comes after the output.
uint16_t readCode(BitReader& reader, PackOutput& output) {
    try {
        return reader.readCode();
    } catch (const Error&) {
        output.pass();
        throw;
    }
}

[[noreturn]] [[gnu::noinline, gnu::cold]] void failDamaged(const BitReader& reader,
                                                           PackOutput& output) {
    output.pass();
    failDamaged(reader);
}

}  // namespace

void decodePack(CodingSettings& options, BitReader& reader, BitWriter& writer) {
    PackDictionary dictionary;
    dictionary.preload(static_cast<Symbol>(options.tables.asciiToEbcdic[32] + 1));
    checkFileHeader(reader, options, kPackVersion, HeaderForm::host);
    SymbolSink sink(options, writer);
    PackOutput output(sink);

    PackEntry* const e = dictionary.entries.data();
    uint16_t lastEntry = dictionary.lastEntry;

    for (uint16_t code = readCode(reader, output); code != kEndSymbol;
         code = readCode(reader, output)) {
        // Recycle the least recently used entry for the string this code starts.
        const uint16_t recycled = e[0].prev;
        const uint16_t newer = e[recycled].prev;
        e[0].prev = newer;
        e[newer].next = 0;

        uint16_t first = code;       // first symbol of the string
        uint16_t head = recycled;    // front of the chain that moves to the list's front
        uint16_t link = 0;           // reversed link: the entry walked before, 0 for code
        if (code >= kFirstEntry) {
            // Walk down to the first symbol, moving each entry in front of the one walked
            // before and pointing its prefix back up toward the code. Over sound links a walk
            // meets each entry once, so it takes at most 3838 steps. An entry recycled in its
            // own step can be left as its own prefix; a walk that meets an entry twice then
            // follows the reversed links back to the code, whose reversed link is 0, and ends
            // there. Both mean a damaged stream.
            uint16_t behind = recycled;
            uint16_t x = code;
            unsigned steps = 0;
            do {
                if (++steps > kEntryCount) [[unlikely]]
                    failDamaged(reader, output);
                PackEntry& walked = e[x];
                e[walked.prev].next = walked.next;
                e[walked.next].prev = walked.prev;
                walked.next = behind;
                e[behind].prev = x;
                const uint16_t up = walked.prefix;
                walked.prefix = link;
                link = x;
                behind = x;
                x = up;
            } while (x >= kFirstEntry);
            if (x == kEndSymbol) [[unlikely]]
                failDamaged(reader, output);
            first = x;
            head = link;
        }

        // The walked chain, then the recycled entry, go to the front of the list.
        e[recycled].next = e[0].next;
        e[e[0].next].prev = recycled;
        e[0].next = head;
        e[head].prev = 0;

        // The previous string's entry ends with this string's first symbol.
        e[lastEntry].suffix = first;
        lastEntry = recycled;

        // Out: the first symbol, then the suffixes from the shortest prefix up to the code,
        // putting every prefix link back on the way. The reversed links run, entry by entry,
        // back to the code, so this takes exactly as many steps as the walk.
        output.add(first);
        uint16_t back = first;
        for (uint16_t x = link; x != 0;) {
            PackEntry& walked = e[x];
            const uint16_t down = walked.prefix;
            output.add(walked.suffix);
            walked.prefix = back;
            back = x;
            x = down;
        }

        // The new entry: this string followed by the first symbol of the next one.
        e[recycled].prefix = code;
        output.passIfFull();
    }
    output.pass();
    dictionary.lastEntry = lastEntry;
}

}  // namespace narvo
