// SPACK decompression: header check, then each code expanded into the symbol sink while the
// dictionary mirrors the compressor's. Damaged streams are caught before they can read an
// undefined entry, expand without end or outgrow the expansion stack. The decoder takes its
// input in pieces: it stops between codes, where a piece ends (a code cut by it waits in the
// cursor's carry) and after each batch of output, which a queue then hands to the caller
// before more codes are decoded.
//
// Decoded strings reach the sink in batches. Nothing observes the output while decoding goes
// on, except through a failure: so before any failure is raised, and before the end, the
// pending strings are passed on, and a failed write of theirs is still the first failure.
#include "spack/spack_decompressor.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "common/bit_stream.h"
#include "common/byte_stream.h"
#include "common/coding_settings.h"
#include "common/fatal.h"
#include "header/file_header.h"
#include "records/symbol_sink.h"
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
// Beside the dictionary it keeps the last 64 Ki units of decoded output, and for every code
// where its string was last written. A phrase is the string of the code before it followed by
// its own, so it was written as one run when it was defined; most codes are thus copied from
// that run rather than expanded from the dictionary. The expansion remains for strings that
// have dropped out of the history.
//
// The history holds strings as the sink spells them, so it is measured in bytes (units): the
// bytes of the target, but for the line ends that fixed text records add. It also holds the
// strings not yet passed to the sink, at most kBatch units and two strings.
struct DecompressorState {
    static constexpr uint32_t kSlots = 65536;
    static constexpr uint32_t kMask = kSlots - 1;
    // Copies move whole chunks, and a fixed code always puts two bytes and then advances by
    // its spelling's count; so up to kSpare units after the written ones may hold stray units.
    // A copy never reads them, and the table has room for a chunk past its last slot.
    static constexpr uint32_t kChunk = 16;
    static constexpr uint32_t kSpare = kChunk;
    static constexpr uint32_t kBatch = 8192;
    static constexpr uint32_t kAgeStep = uint32_t{1} << 30;
    static_assert(kBatch + 2 * 2 * 2 * kLongestCode + kSpare < kSlots,
                  "a copy must not overwrite units still to be passed on");
    static_assert(2 * (kBatch + 2 * 2 * 2 * kLongestCode) + 4 + kLongestRdwRecord <=
                      BitWriter::kQueueCapacity,
                  "what one batch writes with -r must fit an empty queue");

    DecompressorState(const CodingSettings& options, BitWriter& writer)
        : sink(options, writer),
          stackLimit(std::min<uint32_t>(options.expansionStackSize, kMaxExpansionStackSize)) {
        for (uint16_t c = 1; c <= kLastFixedCode; ++c) {
            const SymbolSink::Spelling& spelled = sink.spelling(c);
            strings[c] = CodeString{0, 1 | uint32_t{spelled.count} << 16};
            spellings[2 * c] = spelled.bytes[0];
            spellings[2 * c + 1] = spelled.bytes[1];
        }
    }

    // Writes the string of code c, last written at lastSeen, of n units into the history at
    // position at; c is a fixed code or a phrase.
    [[gnu::always_inline]] void emit(uint16_t c, uint32_t lastSeen, uint64_t at, uint32_t n) {
        if (c <= kLastFixedCode) {
            putFixed(c, at);
            return;
        }
        if (static_cast<uint32_t>(at) - lastSeen + n + kSpare > kSlots) [[unlikely]] {
            written = at;  // what a failure passes on first
            expandCode(c, at);
            return;
        }
        const uint32_t s = lastSeen & kMask;
        const uint32_t t = static_cast<uint32_t>(at & kMask);
        if ((s + n <= kSlots) & (t + n <= kSlots)) [[likely]] {
            // The run lies before the target, or at least n + kSpare units after it, so no
            // chunk reads a unit of the string that an earlier chunk has written.
            uint8_t* const to = history.data() + t;
            const uint8_t* const from = history.data() + s;
            copyChunk(to, from);
            for (uint32_t i = kChunk; i < n; i += kChunk) copyChunk(to + i, from + i);
        } else {
            for (uint32_t i = 0; i < n; ++i)
                history[(at + i) & kMask] = history[(lastSeen + i) & kMask];
        }
    }

    static void copyChunk(uint8_t* to, const uint8_t* from) {
        std::array<uint8_t, kChunk> chunk;
        std::memcpy(chunk.data(), from, sizeof chunk);
        std::memcpy(to, chunk.data(), sizeof chunk);
    }

    // Everything written and not yet passed on, to the sink. Each GiB or so, the strings that
    // were last written long ago are moved to a fixed distance behind.
    void passPending() {
        if (written - aged >= kAgeStep) ageStrings();
        while (passed < written) {
            const uint32_t from = static_cast<uint32_t>(passed & kMask);
            const uint32_t n =
                static_cast<uint32_t>(std::min<uint64_t>(written - passed, kSlots - from));
            passed += n;
            sink.writeTargetBytes(history.data() + from, n);
        }
    }

    // Positions are kept in 32 bits, counted modulo 2^32 from the position written. A string
    // last written more than kAgeStep units ago is set to lie 2 * kAgeStep behind: still far
    // outside the history, and never so far that the distance wraps before the next time.
    void ageStrings() {
        const uint32_t now = static_cast<uint32_t>(written);
        for (CodeString& string : strings)
            if (now - string.lastSeen > kAgeStep) string.lastSeen = now - 2 * kAgeStep;
        aged = written;
    }

    // fatalUnless for the decoder's own checks: the output decoded before comes first.
    void check(bool ok, const char* message) {
        if (ok) return;
        passPending();
        raiseFatal(message);
    }

    // The spelling of the fixed code c at position at; returns the position after it. Both
    // bytes of the spelling go in, whatever its count, which saves a branch per symbol.
    uint64_t putFixed(uint16_t c, uint64_t at) {
        history[at & kMask] = spellings[2 * c];
        history[(at + 1) & kMask] = spellings[2 * c + 1];
        return at + strings[c].units();
    }

    // The string of c from the dictionary, left to right, into the history from position at.
    [[gnu::noinline]] void expandCode(uint16_t c, uint64_t at) {
        uint32_t top = 0;
        for (;;) {
            while (c > kLastFixedCode) {
                check(top < stackLimit, kTooDeep);
                stack[top++] = dictionary.right(c);
                c = dictionary.left(c);
            }
            at = putFixed(c, at);
            if (top == 0) break;
            c = stack[--top];
        }
    }

    QueuedLruDictionary dictionary;
    SymbolSink sink;
    uint32_t stackLimit;
    uint16_t previous = 0;  // the code decoded last, between calls
    uint64_t written = 0;   // units written into the history, while the decoder is not running
    uint64_t passed = 0;    // units of them passed to the sink
    uint64_t aged = 0;      // units written when ageStrings last ran
    // What the decoder knows of each code's string, kept together since it is read and
    // written together: a new phrase's record in one store, and the two halves each read
    // as they were last written, so that no read waits for stores it only partly overlaps.
    struct CodeString {
        uint32_t lastSeen;  // where it was last written into the history, modulo 2^32
        // Its length in symbols in the low half: 1 for a fixed code, 0 for an entry never
        // defined. The entry just taken back keeps its record until it is defined again, and
        // the decoder refuses a code naming it, which also rules out phrases that refer to
        // themselves. Its length in history units in the high half. Neither exceeds
        // 2 * 2 * kLongestCode, so a phrase's lengths are the sum of its components'.
        uint32_t lengths;
        uint32_t length() const { return lengths & 0xFFFF; }
        uint32_t units() const { return lengths >> 16; }
    };
    std::array<CodeString, 4096> strings{};
    std::array<uint16_t, kMaxExpansionStackSize> stack;
    std::array<uint8_t, kSlots + kChunk> history;
    // The spelling of each fixed code, two units each.
    std::array<uint8_t, 2 * (kLastFixedCode + 1)> spellings{};
};

// A failed check of the code decoded at position written.
[[gnu::noinline, gnu::cold]] void failAt(DecompressorState& state, uint64_t written,
                                         const char* message) {
    state.written = written;
    state.check(false, message);
}

enum class Decoded { ended, batch, needsInput };

// The codes after the first one from the cursor, through the end code, into the sink; stops
// where the input runs out and, for a queue (stopAfterBatch), after each batch passed on, so
// that the caller takes it before more is decoded. Kept out of line: inlined into its
// caller, the loop was compiled into markedly slower code. The position written, the code
// before and the dictionary's ends are kept here while the loop runs and handed back to the
// state before anything else needs them.
[[gnu::noinline]] Decoded decodeCodes(DecompressorState& state, CodeCursor& cursor,
                                      bool stopAfterBatch) {
    QueuedLruDictionary& dictionary = state.dictionary;
    auto& strings = state.strings;
    uint64_t written = state.written;
    // The code before, whose string was written last, from its lastSeen on.
    uint16_t d = state.previous;
    QueuedLruDictionary::Ends ends = dictionary.ends();
    // Expands the code f other than the end code and defines the phrase of d and f.
    auto expand = [&](uint16_t f) __attribute__((always_inline)) {
        // The entry of the phrase of d and f, taken now so that a code naming it is refused.
        // The newest phrase is never in use, so the recency list is never empty here.
        const uint16_t g = dictionary.takeOldest(ends);
        {
            const uint16_t soon = dictionary.upcoming(ends, 8);
            dictionary.prefetch(soon);
            __builtin_prefetch(&strings[soon], 1);
        }
        if (g == 0) [[unlikely]]
            failAt(state, written, kInvalidCode);
        const uint32_t lengths = strings[f].lengths;
        const uint32_t n = lengths & 0xFFFF;
        // The entry just taken still has its old length.
        if (n == 0 || f == g) [[unlikely]]
            failAt(state, written, kInvalidCode);
        if (n > kLongestCode) [[unlikely]]
            failAt(state, written, kTooDeep);
        const uint32_t u = lengths >> 16;
        // d's string, then f's, as about to be written
        const DecompressorState::CodeString phrase{strings[d].lastSeen,
                                                   strings[d].lengths + lengths};
        state.emit(f, strings[f].lastSeen, written, u);
        dictionary.defineTaken(ends, g, d, f);
        strings[f].lastSeen = static_cast<uint32_t>(written);
        strings[g] = phrase;
        d = f;
        written += u;
    };
    // Hands the position written, the code before and the dictionary's ends back.
    auto store = [&]() __attribute__((always_inline)) {
        state.written = written;
        state.previous = d;
        dictionary.setEnds(ends);
    };
    // After the end code: the pending strings, then the end of the output.
    auto finish = [&]() __attribute__((always_inline)) {
        store();
        state.passPending();
        state.sink.writeTargetSymbol(kEndSymbol);
        return Decoded::ended;
    };
    auto batchFull = [&]() __attribute__((always_inline)) {
        return written - state.passed >= DecompressorState::kBatch;
    };
    // The pending strings to the sink, once they fill a batch.
    auto passBatch = [&]() __attribute__((always_inline)) {
        store();
        state.passPending();
        return Decoded::batch;
    };
    for (;;) {
        // Two codes from each three bytes, for all the whole threes in the input. An end code
        // first in a three takes its two bytes, so that the bytes counted are those the codes
        // take.
        if (cursor.aligned() && cursor.left() >= 3) {
            const uint8_t* const bytes = cursor.p;
            const uint32_t threes = static_cast<uint32_t>(cursor.left() / 3);
            for (uint32_t i = 0; i < threes; ++i) {
                const uint8_t* const three = bytes + 3 * i;
                uint16_t one, two;
                BitReader::codesOfThree(three, one, two);
                if (one == 0) [[unlikely]] {
                    cursor.p = three;
                    cursor.skipAlignedCode();
                    return finish();
                }
                expand(one);
                if (two == 0) [[unlikely]] {
                    cursor.p = three + 3;
                    return finish();
                }
                expand(two);
                if (batchFull()) {
                    store();
                    state.passPending();
                    if (stopAfterBatch) {
                        cursor.p = three + 3;
                        return Decoded::batch;
                    }
                }
            }
            cursor.p = bytes + 3 * threes;
            continue;
        }
        uint16_t f;
        if (!cursor.next(f)) {
            store();
            return Decoded::needsInput;
        }
        if (f == 0) return finish();
        expand(f);
        if (batchFull()) return passBatch();
    }
}

enum class Stage { header, firstCode, codes, done };

}  // namespace

struct SpackDecoder::State {
    std::optional<DecompressorState> coding;
    CodingSettings* settings = nullptr;
    BitWriter* writer = nullptr;
    std::string sourceName;
    Stage stage = Stage::header;
    HeaderGather header;
    CodeCursor cursor;
    uint64_t consumed = 0;
};

SpackDecoder::SpackDecoder() : state_(std::make_unique<State>()) {}
SpackDecoder::~SpackDecoder() = default;

void SpackDecoder::start(CodingSettings& settings, BitWriter& writer, std::string_view sourceName) {
    State& s = *state_;
    s.coding.reset();
    s.settings = &settings;
    s.writer = &writer;
    s.sourceName.assign(sourceName);
    s.stage = Stage::header;
    s.header.clear();
    s.cursor.clear();
    s.consumed = 0;
}

uint64_t SpackDecoder::bytesRead() const { return state_->consumed; }

CodecStep SpackDecoder::decode(const uint8_t*& in, const uint8_t* end, bool last) {
    State& s = *state_;
    CodingSettings& options = *s.settings;
    if (s.stage == Stage::header) {
        // The header whole, then its check; a source that ends first fails in the check.
        const HeaderForm form = options.hostCompatible ? HeaderForm::host : HeaderForm::native;
        const uint32_t size = form == HeaderForm::host ? 12 : 4;
        const uint8_t* const from = in;
        const bool whole = s.header.gather(in, end, size, last);
        s.consumed += static_cast<uint64_t>(in - from);
        if (!whole) return CodecStep::needsInput;
        MemorySource bytes(s.header.bytes());
        BitReader reader(bytes, s.sourceName, size);
        checkFileHeader(reader, options, kSpackVersion, form);
        s.coding.emplace(options, *s.writer);
        s.stage = Stage::firstCode;
    }
    if (s.stage == Stage::done) return CodecStep::ended;
    DecompressorState& state = *s.coding;
    CodeCursor& cursor = s.cursor;
    cursor.present(in, end);
    Decoded decoded = Decoded::needsInput;
    if (s.stage == Stage::firstCode) {
        uint16_t c;
        if (cursor.next(c)) {
            if (c == 0) {
                state.sink.writeTargetSymbol(kEndSymbol);
                decoded = Decoded::ended;
            } else {
                state.check(c <= kLastFixedCode, kInvalidCode);
                state.emit(c, state.strings[c].lastSeen, 0, state.strings[c].units());
                state.written = state.strings[c].units();
                state.previous = c;
                s.stage = Stage::codes;
            }
        }
    }
    if (s.stage == Stage::codes) decoded = decodeCodes(state, cursor, s.writer->isQueue());
    s.consumed += static_cast<uint64_t>(cursor.p - in);
    in = cursor.p;
    switch (decoded) {
        case Decoded::ended: s.stage = Stage::done; return CodecStep::ended;
        case Decoded::batch: return CodecStep::drain;
        case Decoded::needsInput: break;
    }
    // Whatever is decoded goes out while more input is awaited; the end of the input here is
    // the failure, after that output.
    state.passPending();
    if (last) raiseFatal(formatNamed("Input File \"%s\" Incomplete", s.sourceName));
    return CodecStep::needsInput;
}

void spackDecompress(CodingSettings& settings, BitReader& reader, BitWriter& writer) {
    SpackDecoder decoder;
    decoder.start(settings, writer, reader.sourceName());
    feedUntilEnded(reader, [&](const uint8_t*& in, const uint8_t* end, bool last) {
        return decoder.decode(in, end, last);
    });
}

}  // namespace narvo
