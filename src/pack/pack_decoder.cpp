// The PACK decompressor: turns the host's older LZW-style code stream into symbols for the
// symbol sink. It owns the PackDictionary, a dictionary that is full from the start (blank
// runs) and ordered by recency in a doubly linked list.
//
// Each code costs one walk down its prefix chain. The walk moves every entry it meets to its
// new place in the list, and writes the entry's last symbol into the output from the end of
// the string backward: every entry knows how many bytes its string spells, so the string
// needs neither a stack nor a second pass.
#include "pack/pack_decoder.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <span>

#include "driver/fatal.h"
#include "driver/run_options.h"
#include "header/file_header.h"
#include "records/symbol_sink.h"
#include "spack/bit_stream.h"
#include "spack/symbol.h"

namespace narvo {

namespace {

constexpr uint16_t kTableSize = 4096;  // one slot per 12-bit code
constexpr uint16_t kCodeMask = kTableSize - 1;
constexpr uint16_t kFirstEntry = 258;  // codes 1..257 are symbols, 258..4095 entries
constexpr uint16_t kLastEntry = kTableSize - 1;
constexpr unsigned kEntryCount = kLastEntry - kFirstEntry + 1;  // 3838

// A string holds at most the first symbol and one suffix per entry, each spelled as at most
// two bytes: 7678 bytes, below kStringSpan. Offsets into a string are taken modulo
// kStringSpan, so whatever a damaged stream claims, a string is written inside its own span.
constexpr uint32_t kLongestString = 2 * (1 + kEntryCount);
constexpr uint32_t kStringSpan = 8192;
constexpr uint32_t kStringMask = kStringSpan - 1;
static_assert(kLongestString < kStringSpan);

// A walk that cannot end in a symbol: the stream names an entry whose prefix chain was broken
// by recycling it in its own step.
[[noreturn]] [[gnu::noinline, gnu::cold]] void failDamaged(const BitReader& reader) {
    raiseFatal(formatNamed("Input File \"%s\" Damaged", reader.sourceName()));
}

// How a symbol is written when a string is filled from its end: the two bytes that end at
// the symbol's end (for a one-byte spelling, a stray byte in front of it, which the symbol
// before it overwrites), and how many of them the symbol spells.
struct BackSpelling {
    uint16_t bytes;  // in memory order: byte at end - 2, byte at end - 1
    uint16_t count;  // 0, 1 or 2
};

// One slot per code, the fields of an entry side by side so that a step of a walk touches one
// place. An entry's last symbol is kept as it is written, spelled from the end, and the count
// of its bytes rides in the top bits of the prefix field. Every link is masked to 12 bits when
// it is followed, so every index taken from the fields is in bounds, whatever the input.
struct PackEntry {
    uint16_t prefixAndCount;  // bits 0-11: the string of the entry minus its last symbol;
                              // bits 12-15: the byte count of that last symbol
    uint16_t suffixBytes;     // the last symbol, as BackSpelling::bytes
    uint16_t next;            // toward less recently used; slot 0: the most recently used
    uint16_t prev;            // toward more recently used; slot 0: the least recently used
};

struct PackDictionary {
    std::array<PackEntry, kTableSize> entries{};
    // Bytes spelled by each entry's prefix string, so the whole string spells this plus the
    // count of the last symbol.
    std::array<uint16_t, kTableSize> prefixBytes{};
    std::array<BackSpelling, 512> back{};

    // Entry n holds n - 256 blanks; the list runs 258 (newest) .. 4095 (oldest).
    void preload(const SymbolSink& sink, Symbol blank) {
        for (uint16_t s = 0; s < back.size(); ++s) {
            const SymbolSink::Spelling& spelled = sink.spelling(s);
            uint8_t bytes[2] = {0, 0};
            if (spelled.count == 2) {
                bytes[0] = spelled.bytes[0];
                bytes[1] = spelled.bytes[1];
            } else if (spelled.count == 1) {
                bytes[1] = spelled.bytes[0];
            }
            std::memcpy(&back[s].bytes, bytes, 2);
            back[s].count = spelled.count;
        }
        const BackSpelling& b = back[blank % back.size()];
        for (uint16_t n = kFirstEntry; n <= kLastEntry; ++n) {
            PackEntry& entry = entries[n];
            const uint16_t prefix = n == kFirstEntry ? blank : static_cast<uint16_t>(n - 1);
            setSuffix(n, blank);
            entry.prefixAndCount = static_cast<uint16_t>(prefix | b.count << 12);
            entry.next = n == kLastEntry ? 0 : static_cast<uint16_t>(n + 1);
            entry.prev = n == kFirstEntry ? 0 : static_cast<uint16_t>(n - 1);
            prefixBytes[n] = static_cast<uint16_t>((n - kFirstEntry + 1) * b.count);
        }
        entries[0].next = kFirstEntry;
        entries[0].prev = kLastEntry;
    }

    void setSuffix(uint16_t n, Symbol s) {
        const BackSpelling& b = back[s % back.size()];
        PackEntry& entry = entries[n];
        entry.suffixBytes = b.bytes;
        entry.prefixAndCount = static_cast<uint16_t>((entry.prefixAndCount & kCodeMask) |
                                                     b.count << 12);
    }
};

// Decoded strings, spelled as the bytes the sink would write for them, collected so that the
// sink takes them in pieces of about 8 KiB rather than symbol by symbol. Whatever is pending
// is passed on before any failure is raised, so a failed write of earlier output stays the
// first failure, as it is when every symbol is written at once.
class PackOutput {
public:
    explicit PackOutput(SymbolSink& sink) : sink_(sink) {}

    // Where the next string starts. Its bytes are stored from the end backward with two-byte
    // writes that end at an offset below kStringSpan from here; the two bytes just before it
    // may receive stray bytes, which restore puts back.
    uint8_t* stringStart() { return bytes_.data() + kFront + used_; }
    uint16_t keep() const {
        uint16_t kept;
        std::memcpy(&kept, bytes_.data() + kFront + used_ - 2, 2);
        return kept;
    }
    void restore(uint16_t kept) { std::memcpy(bytes_.data() + kFront + used_ - 2, &kept, 2); }

    // The string just stored, n bytes, joins the pending output; a full batch goes to the sink.
    void commit(uint32_t n) {
        used_ += n & kStringMask;
        if (used_ >= kBatch) pass();
    }
    void pass() {
        sink_.writeTargetBytes(bytes_.data() + kFront, used_);
        used_ = 0;
    }

private:
    static constexpr uint32_t kBatch = 8192;
    static constexpr uint32_t kFront = 2;  // room for the stray bytes before the first string

    SymbolSink& sink_;
    uint32_t used_ = 0;  // below kBatch between strings
    std::array<uint8_t, kFront + kBatch + kStringSpan> bytes_;
};

// Writes the symbol's bytes so that they end at offset end of the string at start.
inline void putBack(uint8_t* start, uint32_t end, uint16_t bytes) {
    std::memcpy(start + (end & kStringMask) - 2, &bytes, 2);
}

// The next code; a failure to read it (the source ends or fails) comes after the output.
uint16_t readCode(BitReader& reader, PackOutput& output) {
    try {
        return reader.readCode();
    } catch (const FatalError&) {
        output.pass();
        throw;
    }
}

// The whole bytes the reader holds, refilling it when empty; a failure to read the source
// comes after the output, as for readCode.
std::span<const uint8_t> bufferedBytes(BitReader& reader, PackOutput& output) {
    try {
        return reader.bufferedBytes();
    } catch (const FatalError&) {
        output.pass();
        throw;
    }
}

[[noreturn]] [[gnu::noinline, gnu::cold]] void failDamaged(const BitReader& reader,
                                                           PackOutput& output) {
    output.pass();
    failDamaged(reader);
}

// The state of one decompression between codes.
class PackDecoder {
public:
    PackDecoder(SymbolSink& sink, Symbol blank) : output_(sink) { dictionary_.preload(sink, blank); }

    PackOutput& output() { return output_; }

    // Decodes one code other than the end code; false when its walk cannot end in a symbol,
    // which leaves the pending output as it was.
    [[gnu::always_inline]] inline bool step(uint16_t code) {
        PackEntry* const e = dictionary_.entries.data();

        // Recycle the least recently used entry for the string this code starts.
        const uint16_t recycled = e[0].prev & kCodeMask;
        const uint16_t newer = e[recycled].prev & kCodeMask;
        e[0].prev = newer;
        e[newer].next = 0;

        // The previous string's entry ends with this string's first symbol. Only a code that
        // names that very entry reaches it in its walk (no other entry has it as prefix yet),
        // and then its first symbol is the previous string's: so it is set to that now and
        // set again once the walk has found the first symbol.
        dictionary_.setSuffix(lastEntry_, lastFirst_);

        uint8_t* const start = output_.stringStart();
        const uint16_t kept = output_.keep();
        uint16_t first = code;     // first symbol of the string
        uint16_t head = recycled;  // front of the chain that moves to the list's front
        uint32_t length;           // bytes the string spells
        if (code >= kFirstEntry) {
            // Walk down to the first symbol, moving each entry in front of the one walked
            // before and writing its last symbol in front of those written before. Over sound
            // links a walk meets each entry once, so it takes at most 3838 steps. An entry
            // recycled in its own step is left as its own prefix; a walk that reaches it
            // goes on past 3838 steps, which means a damaged stream.
            length = dictionary_.prefixBytes[code] + (e[code].prefixAndCount >> 12);
            uint32_t end = length;
            uint16_t behind = recycled;
            uint16_t x = code;
            unsigned steps = 0;
            do {
                PackEntry& walked = e[x];
                const uint16_t older = walked.next & kCodeMask;
                const uint16_t newerOfWalked = walked.prev & kCodeMask;
                e[newerOfWalked].next = older;
                e[older].prev = newerOfWalked;
                walked.next = behind;
                e[behind].prev = x;
                behind = x;
                const uint16_t link = walked.prefixAndCount;
                putBack(start, end, walked.suffixBytes);
                end -= link >> 12;
                x = link & kCodeMask;
            } while (x >= kFirstEntry && ++steps < kEntryCount);
            putBack(start, end, dictionary_.back[x % 512].bytes);
            output_.restore(kept);
            if (x >= kFirstEntry || x == kEndSymbol) [[unlikely]]
                return false;
            first = x;
            head = behind;
        } else {
            const BackSpelling& b = dictionary_.back[code];
            length = b.count;
            putBack(start, length, b.bytes);
            output_.restore(kept);
        }

        // The walked chain, then the recycled entry, go to the front of the list.
        const uint16_t front = e[0].next & kCodeMask;
        e[recycled].next = front;
        e[front].prev = recycled;
        e[0].next = head;
        e[head].prev = 0;

        dictionary_.setSuffix(lastEntry_, first);
        lastEntry_ = recycled;
        lastFirst_ = first;

        // The new entry: this string followed by the first symbol of the next one, which
        // the next code sets.
        e[recycled].prefixAndCount = code;
        dictionary_.prefixBytes[recycled] = static_cast<uint16_t>(length);
        output_.commit(length);
        return true;
    }

private:
    PackDictionary dictionary_;
    PackOutput output_;
    uint16_t lastEntry_ = 0;  // entry of the previous code, whose suffix is still open
    Symbol lastFirst_ = 0;    // first symbol of the previous code's string
};

}  // namespace

void decodePack(RunOptions& options, BitReader& reader, BitWriter& writer) {
    checkFileHeader(reader, options, kPackVersion, HeaderForm::host);
    SymbolSink sink(options, writer);
    PackDecoder decoder(sink, static_cast<Symbol>(options.tables.asciiToEbcdic[32] + 1));
    PackOutput& output = decoder.output();

    for (;;) {
        // Two codes from each three bytes while the reader holds them. The bytes are taken
        // only once both codes are done, and a code that ends the stream or the walk is read
        // again through the reader, so that it counts the bytes the codes read.
        const std::span<const uint8_t> bytes = bufferedBytes(reader, output);
        if (bytes.size() >= 3) {
            const uint16_t one = static_cast<uint16_t>(bytes[0] << 4 | bytes[1] >> 4);
            const uint16_t two = static_cast<uint16_t>((bytes[1] & 0x0F) << 8 | bytes[2]);
            if (one == kEndSymbol || !decoder.step(one)) {
                reader.readCode();
                if (one == kEndSymbol) break;
                failDamaged(reader, output);
            }
            reader.consumeBytes(3);
            if (two == kEndSymbol) break;
            if (!decoder.step(two)) failDamaged(reader, output);
            continue;
        }
        const uint16_t code = readCode(reader, output);
        if (code == kEndSymbol) break;
        if (!decoder.step(code)) failDamaged(reader, output);
    }
    output.pass();
}

}  // namespace narvo
