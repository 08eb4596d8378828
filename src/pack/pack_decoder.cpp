// The PACK decompressor: turns the host's older LZW-style code stream into symbols for the
// symbol sink. It owns the PackDictionary, a dictionary that is full from the start (blank
// runs) and ordered by recency in a doubly linked list.
//
// Each code costs one walk down its prefix chain. The walk moves every entry it meets to its
// new place in the list, and writes the entry's last symbol into the output from the end of
// the string backward: every entry knows how many bytes its string spells, so the string
// needs neither a stack nor a second pass.
//
// Symbols are written with two-byte stores that end where the symbol ends, so a symbol that
// spells fewer bytes puts stray bytes in front of it, which the symbols before it overwrite.
// Only the first symbol, and symbols that follow first symbols spelling nothing, can put
// them in front of the string, on bytes of the string before. Where every symbol spells at
// least one byte (host text with variable records), the first symbol is written forward
// instead and nothing lands there; otherwise the two bytes in front of each string are read
// before its walk and put back after it, a read that waits for the stores of the string
// before to reach the cache.
#include "pack/pack_decoder.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/bit_stream.h"
#include "common/byte_stream.h"
#include "common/coding_settings.h"
#include "common/fatal.h"
#include "common/symbol.h"
#include "header/file_header.h"
#include "records/symbol_sink.h"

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
[[noreturn]] [[gnu::noinline, gnu::cold]] void failDamaged(std::string_view sourceName) {
    raiseFatal(formatNamed("Input File \"%s\" Damaged", sourceName));
}

// How a symbol is written when a string is filled from its end: the two bytes that end at
// the symbol's end (for a one-byte spelling, a stray byte in front of it, which the symbol
// before it overwrites), and how many of them the symbol spells.
struct BackSpelling {
    uint16_t bytes;  // in memory order: byte at end - 2, byte at end - 1
    uint16_t count;  // 0, 1 or 2
};

// One slot per code, holding the four fields of an entry side by side so that a step of a
// walk touches one place. Every link is masked to 12 bits when it is followed, so every index
// taken from the fields is in bounds, whatever the input.
struct PackEntry {
    uint16_t prefix;  // string of the entry minus its last symbol
    uint16_t suffix;  // last symbol of the entry
    uint16_t next;    // toward less recently used; slot 0: the most recently used entry
    uint16_t prev;    // toward more recently used; slot 0: the least recently used entry
};

struct PackDictionary {
    std::array<PackEntry, kTableSize> entries{};
    // Bytes spelled by each entry's prefix string, so the whole string spells this plus the
    // count of the last symbol.
    std::array<uint16_t, kTableSize> prefixBytes{};
    // The prefix of each entry's prefix, when that is an entry. An entry's prefix stays
    // while the entry does (the least recently used entry, the one recycled, is never the
    // prefix of another), so this stays right too, and a walk learns each entry two steps
    // before it walks it.
    std::array<uint16_t, kTableSize> grandPrefix{};
    std::array<BackSpelling, 512> back{};

    const BackSpelling& spelled(Symbol s) const { return back[s % back.size()]; }

    // Some symbol of a string (1 .. EndOfRecord) spells no byte.
    bool someSymbolSpellsNothing() const {
        for (Symbol s = 1; s <= kEndOfRecord; ++s)
            if (back[s].count == 0) return true;
        return false;
    }

    // Entry n holds n - 256 blanks; the list runs 258 (newest) .. 4095 (oldest).
    void preload(const SymbolSink& sink, Symbol blank) {
        for (uint16_t s = 0; s < back.size(); ++s) {
            const SymbolSink::Spelling& spelling = sink.spelling(s);
            uint8_t bytes[2] = {0, 0};
            if (spelling.count == 2) {
                bytes[0] = spelling.bytes[0];
                bytes[1] = spelling.bytes[1];
            } else if (spelling.count == 1) {
                bytes[1] = spelling.bytes[0];
            }
            std::memcpy(&back[s].bytes, bytes, 2);
            back[s].count = spelling.count;
        }
        for (uint16_t n = kFirstEntry; n <= kLastEntry; ++n) {
            PackEntry& entry = entries[n];
            entry.prefix = n == kFirstEntry ? blank : static_cast<uint16_t>(n - 1);
            entry.suffix = blank;
            entry.next = n == kLastEntry ? 0 : static_cast<uint16_t>(n + 1);
            entry.prev = n == kFirstEntry ? 0 : static_cast<uint16_t>(n - 1);
            prefixBytes[n] = static_cast<uint16_t>((n - kFirstEntry + 1) * spelled(blank).count);
            grandPrefix[n] = n - kFirstEntry >= 2 ? static_cast<uint16_t>(n - 2) : blank;
        }
        entries[0].next = kFirstEntry;
        entries[0].prev = kLastEntry;
    }
};

// Decoded strings, spelled as the bytes the sink would write for them, collected so that the
// sink takes them in pieces of about 16 KiB rather than symbol by symbol. The count of pending
// bytes is kept by the decoding loop, where it can stay in a register. Whatever is pending is
// passed on before any failure is raised, so a failed write of earlier output stays the first
// failure, as it is when every symbol is written at once.
class PackOutput {
public:
    static constexpr uint32_t kBatch = 16384;
    static_assert((kBatch & (kBatch - 1)) == 0, "stringStart masks with kBatch - 1");
    static_assert(2 * (kBatch + kStringMask) + 4 + kLongestRdwRecord <= BitWriter::kQueueCapacity,
                  "what one batch writes with -r must fit an empty queue");

    explicit PackOutput(SymbolSink& sink) : sink_(sink) {}

    // Where a string starts when pending bytes are before it. Its bytes are stored from the
    // end backward with two-byte writes at offsets from -2 to kStringSpan - 1 from there; the
    // two bytes just before it may receive stray bytes, which the decoder puts back.
    uint8_t* stringStart(uint32_t pending) {
        return bytes_.data() + kFront + (pending & (kBatch - 1));
    }
    // pending is below kBatch before a string and grows by at most kStringMask with it.
    void pass(uint32_t pending) {
        sink_.writeTargetBytes(bytes_.data() + kFront, std::min(pending, kBatch + kStringMask));
    }

private:
    static constexpr uint32_t kFront = 2;  // room for the stray bytes before the first string

    SymbolSink& sink_;
    std::array<uint8_t, kFront + kBatch + kStringSpan> bytes_;
};

// Writes a symbol's bytes so that they end at offset end of the string at start. With
// kFrontStrays false, no symbol but the first ends before offset 2 in a sound walk; any
// other write that would (only a damaged walk makes one) goes to the far end of the
// string's span, so that no write ever lands in front of the string.
template <bool kFrontStrays>
inline void putBack(uint8_t* start, uint32_t end, uint16_t bytes) {
    if constexpr (kFrontStrays)
        std::memcpy(start + (end & kStringMask) - 2, &bytes, 2);
    else
        std::memcpy(start + ((end - 2) & kStringMask), &bytes, 2);
}

// Writes the first symbol of a string at its start, when it spells one or two bytes: the
// first of its two bytes at offset 0, then the last at offset count - 1, over it for a
// one-byte spelling.
inline void putFront(uint8_t* start, const BackSpelling& spelling) {
    uint8_t two[2];
    std::memcpy(two, &spelling.bytes, 2);
    start[0] = two[0];
    start[(spelling.count - 1u) & kStringMask] = two[1];
}

// Writes the first symbol of a string, which ends at offset end: with kFrontStrays, from the
// end like the others, then the two bytes in front of the string, kept before its walk, back
// over the strays; otherwise forward from the start.
template <bool kFrontStrays>
inline void putFirst(uint8_t* start, uint32_t end, const BackSpelling& spelling, uint16_t kept) {
    if constexpr (kFrontStrays) {
        putBack<true>(start, end, spelling.bytes);
        std::memcpy(start - 2, &kept, 2);
    } else {
        putFront(start, spelling);
    }
}

enum class Decoded { ended, batch, needsInput };

// Everything one PACK decompression keeps from its header check to its end code.
struct PackCoding {
    PackCoding(const CodingSettings& options, BitWriter& writer, std::string_view name)
        : sink(options, writer), output(sink), sourceName(name) {
        dictionary.preload(sink, static_cast<Symbol>(options.tables.asciiToEbcdic[32] + 1));
        frontStrays = dictionary.someSymbolSpellsNothing();
    }
    SymbolSink sink;
    PackDictionary dictionary;
    PackOutput output;
    std::string_view sourceName;
    bool frontStrays = false;
    uint16_t lastEntry = 0;
    Symbol lastFirst = 0;
    uint32_t pending = 0;
};

// A damaged walk: what is pending goes out, then the failure. Kept out of the decoding loop,
// which it would otherwise crowd.
[[noreturn]] [[gnu::noinline, gnu::cold]] void failDamaged(PackCoding& coding, uint32_t pending) {
    coding.output.pass(pending);
    failDamaged(coding.sourceName);
}

// Decodes the codes after the header from the cursor into output, through the end code;
// stops where the input runs out and, for a queue (kStopAfterBatch), after each batch passed
// on, so that the caller takes it before more is decoded. The program's writer never asks
// for that stop, and its loop is compiled without the check.
template <bool kFrontStrays, bool kStopAfterBatch>
Decoded decodeCodes(PackCoding& coding, CodeCursor& cursor) {
    PackDictionary& dictionary = coding.dictionary;
    PackOutput& output = coding.output;
    // The state between codes lives in locals, which the stores into the tables cannot
    // change, so that it stays in registers; it goes back to coding when the call ends.
    PackEntry* const e = dictionary.entries.data();
    uint16_t lastEntry = coding.lastEntry;  // entry of the previous code, whose suffix is open
    Symbol lastFirst = coding.lastFirst;    // first symbol of the previous code's string
    uint32_t pending = coding.pending;      // bytes of output not yet passed on, below kBatch
    bool batchPassed = false;

    // Decodes one code other than the end code; false when its walk cannot end in a symbol,
    // which leaves the pending output as it was.
    auto step = [&](uint16_t code) __attribute__((always_inline)) {
        // Recycle the least recently used entry for the string this code starts.
        const uint16_t recycled = e[0].prev & kCodeMask;
        const uint16_t newer = e[recycled].prev & kCodeMask;
        e[0].prev = newer;
        e[newer].next = 0;

        // The previous string's entry ends with this string's first symbol. Only a code that
        // names that very entry reaches it in its walk (no other entry has it as prefix yet),
        // and then its first symbol is the previous string's: so it is set to that now and
        // set again once the walk has found the first symbol.
        e[lastEntry].suffix = lastFirst;

        uint8_t* const start = output.stringStart(pending);
        uint16_t kept = 0;
        if constexpr (kFrontStrays) std::memcpy(&kept, start - 2, 2);
        uint16_t first = code;     // first symbol of the string
        uint16_t head = recycled;  // front of the chain that moves to the list's front
        uint32_t length;           // bytes the string spells
        if (code >= kFirstEntry) {
            // Walk down to the first symbol, moving each entry in front of the one walked
            // before and writing its last symbol in front of those written before. Over sound
            // links a walk meets each entry once, so it takes at most 3838 steps. An entry
            // recycled in its own step is left as its own prefix; a walk that reaches it
            // goes on past 3838 steps, which means a damaged stream.
            length = dictionary.prefixBytes[code] + dictionary.spelled(e[code].suffix).count;
            uint32_t end = length;
            uint16_t behind = recycled;
            uint16_t x = code;
            unsigned steps = 0;
            // One step: x moves in front of the entry walked before, its last symbol goes in
            // front of those written.
            auto walk = [&](uint16_t walkedCode) __attribute__((always_inline)) {
                PackEntry& walked = e[walkedCode];
                const uint16_t older = walked.next & kCodeMask;
                const uint16_t newerOfWalked = walked.prev & kCodeMask;
                e[newerOfWalked].next = older;
                e[older].prev = newerOfWalked;
                walked.next = behind;
                e[behind].prev = walkedCode;
                behind = walkedCode;
                const BackSpelling& last = dictionary.spelled(walked.suffix);
                putBack<kFrontStrays>(start, end, last.bytes);
                end -= last.count;
            };
            // The entry after x is known a step ahead, from the grand prefix of the one before,
            // so that a step waits for no load of the step before it.
            uint16_t walkedNext = e[x].prefix & kCodeMask;
            for (;;) {
                const uint16_t afterNext = dictionary.grandPrefix[x] & kCodeMask;
                walk(x);
                x = walkedNext;
                if (x < kFirstEntry || ++steps >= kEntryCount) break;
                walkedNext = afterNext;
            }
            putFirst<kFrontStrays>(start, end, dictionary.spelled(x), kept);
            if (x >= kFirstEntry || x == kEndSymbol) [[unlikely]]
                return false;
            first = x;
            head = behind;
        } else {
            const BackSpelling& b = dictionary.spelled(code);
            length = b.count;
            putFirst<kFrontStrays>(start, length, b, kept);
        }

        // The walked chain, then the recycled entry, go to the front of the list.
        const uint16_t front = e[0].next & kCodeMask;
        e[recycled].next = front;
        e[front].prev = recycled;
        e[0].next = head;
        e[head].prev = 0;

        e[lastEntry].suffix = first;
        lastEntry = recycled;
        lastFirst = first;

        // The new entry: this string followed by the first symbol of the next one, which
        // the next code sets.
        e[recycled].prefix = code;
        dictionary.grandPrefix[recycled] = e[code].prefix;
        dictionary.prefixBytes[recycled] = static_cast<uint16_t>(length);
        pending += length & kStringMask;
        if (pending >= PackOutput::kBatch) {
            output.pass(pending);
            pending = 0;
            batchPassed = true;
        }
        return true;
    };
    auto store = [&]() __attribute__((always_inline)) {
        coding.lastEntry = lastEntry;
        coding.lastFirst = lastFirst;
        coding.pending = pending;
    };
    // The end code: what is pending goes out.
    auto finish = [&]() __attribute__((always_inline)) {
        output.pass(pending);
        pending = 0;
        store();
        return Decoded::ended;
    };
    auto fail = [&]() __attribute__((always_inline)) { failDamaged(coding, pending); };

    for (;;) {
        // Two codes from each three bytes, for all the whole threes in the input. A code that
        // ends the stream or the walk takes its bytes, so that the bytes counted are those
        // the codes read.
        if (cursor.aligned() && cursor.left() >= 3) {
            const uint8_t* const stop = cursor.p + cursor.left() / 3 * 3;
            for (const uint8_t* three = cursor.p; three != stop; three += 3) {
                uint16_t one, two;
                BitReader::codesOfThree(three, one, two);
                if (one == kEndSymbol || !step(one)) [[unlikely]] {
                    cursor.p = three;
                    cursor.skipAlignedCode();
                    if (one == kEndSymbol) return finish();
                    fail();
                }
                if (two == kEndSymbol || !step(two)) [[unlikely]] {
                    cursor.p = three + 3;
                    if (two == kEndSymbol) return finish();
                    fail();
                }
                if (kStopAfterBatch && batchPassed) {
                    cursor.p = three + 3;
                    store();
                    return Decoded::batch;
                }
            }
            cursor.p = stop;
            continue;
        }
        uint16_t code;
        if (!cursor.next(code)) {
            store();
            return Decoded::needsInput;
        }
        if (code == kEndSymbol) return finish();
        if (!step(code)) fail();
        if (kStopAfterBatch && batchPassed) {
            store();
            return Decoded::batch;
        }
    }
}

}  // namespace

struct PackDecoder::State {
    std::optional<PackCoding> coding;
    CodingSettings* settings = nullptr;
    BitWriter* writer = nullptr;
    std::string sourceName;
    bool started = false;  // the header is checked
    bool ended = false;
    HeaderGather header;
    CodeCursor cursor;
    uint64_t consumed = 0;
};

PackDecoder::PackDecoder() : state_(std::make_unique<State>()) {}
PackDecoder::~PackDecoder() = default;

void PackDecoder::start(CodingSettings& settings, BitWriter& writer, std::string_view sourceName) {
    State& s = *state_;
    s.coding.reset();
    s.settings = &settings;
    s.writer = &writer;
    s.sourceName.assign(sourceName);
    s.started = s.ended = false;
    s.header.clear();
    s.cursor.clear();
    s.consumed = 0;
}

uint64_t PackDecoder::bytesRead() const { return state_->consumed; }

CodecStep PackDecoder::decode(const uint8_t*& in, const uint8_t* end, bool last) {
    State& s = *state_;
    if (!s.started) {
        // The header whole, then its check; a source that ends first fails in the check.
        const uint8_t* const from = in;
        const bool whole = s.header.gather(in, end, 12, last);
        s.consumed += static_cast<uint64_t>(in - from);
        if (!whole) return CodecStep::needsInput;
        MemorySource bytes(s.header.bytes());
        BitReader reader(bytes, s.sourceName, 12);
        checkFileHeader(reader, *s.settings, kPackVersion, HeaderForm::host);
        s.coding.emplace(*s.settings, *s.writer, s.sourceName);
        s.started = true;
    }
    if (s.ended) return CodecStep::ended;
    PackCoding& coding = *s.coding;
    CodeCursor& cursor = s.cursor;
    cursor.present(in, end);
    const bool queue = s.writer->isQueue();
    const Decoded decoded = coding.frontStrays
                                ? (queue ? decodeCodes<true, true>(coding, cursor)
                                         : decodeCodes<true, false>(coding, cursor))
                                : (queue ? decodeCodes<false, true>(coding, cursor)
                                         : decodeCodes<false, false>(coding, cursor));
    s.consumed += static_cast<uint64_t>(cursor.p - in);
    in = cursor.p;
    switch (decoded) {
        case Decoded::ended:
            s.ended = true;
            // PACK delivers no End: the sink's last record (with -r) is written here.
            coding.sink.finish();
            return CodecStep::ended;
        case Decoded::batch: return CodecStep::drain;
        case Decoded::needsInput: break;
    }
    // Whatever is decoded goes out while more input is awaited; the end of the input here is
    // the failure, after that output.
    coding.output.pass(coding.pending);
    coding.pending = 0;
    if (last) raiseFatal(formatNamed("Input File \"%s\" Incomplete", s.sourceName));
    return CodecStep::needsInput;
}

void decodePack(CodingSettings& settings, BitReader& reader, BitWriter& writer) {
    PackDecoder decoder;
    decoder.start(settings, writer, reader.sourceName());
    feedUntilEnded(reader, [&](const uint8_t*& in, const uint8_t* end, bool last) {
        return decoder.decode(in, end, last);
    });
}

}  // namespace narvo
