// SPACK compression: header, greedy longest-match coding over the LRU dictionary with the
// match trie and look-ahead ring, the end code, the host padding and the record length patch.
// The encoder stops between two codes whenever the look-ahead lacks input or a queue lacks
// room, and never inside a search: a search runs only over a full look-ahead (or after the end
// of the input), so it reads the same symbols however the input was cut.
#include "spack/spack_compressor.h"

#include <optional>

#include "common/bit_stream.h"
#include "common/coding_settings.h"
#include "header/file_header.h"
#include "records/symbol_source.h"
#include "spack/lru_dictionary.h"
#include "spack/match_trie.h"

namespace narvo {

namespace {

constexpr uint16_t kEndEntry = 1;
constexpr uint32_t kHostBlock = 1024;

// Everything one compression needs beside the window, made anew at its start.
struct Coding {
    explicit Coding(CodingSettings& options) : trie(dictionary), converter(options) {}
    LruDictionary dictionary;
    MatchTrie trie;
    SymbolConverter converter;
};

enum class Stage { header, firstCode, codes, padding, done };

}  // namespace

struct SpackEncoder::State {
    std::optional<Coding> coding;
    SymbolWindow window;
    CodingSettings* settings = nullptr;
    BitWriter* writer = nullptr;
    Stage stage = Stage::header;
    Match previous{};
    uint32_t headerLength = 0;  // the record length the header was written with
    HeaderPatch patch;
};

SpackEncoder::SpackEncoder() : state_(std::make_unique<State>()) {}
SpackEncoder::~SpackEncoder() = default;

void SpackEncoder::start(CodingSettings& settings, BitWriter& writer) {
    State& s = *state_;
    s.coding.emplace(settings);
    s.window.restart();
    s.settings = &settings;
    s.writer = &writer;
    s.stage = Stage::header;
    s.patch = HeaderPatch{};
}

const HeaderPatch& SpackEncoder::patch() const { return state_->patch; }

CodecStep SpackEncoder::encode(const uint8_t*& in, const uint8_t* end, bool last) {
    State& s = *state_;
    BitWriter& writer = *s.writer;
    CodingSettings& options = *s.settings;
    // The most a step writes: a code, or the header; the padding, a host block.
    constexpr uint32_t kStepRoom = 16;
    for (;;) {
        switch (s.stage) {
            case Stage::header:
                if (!writer.hasRoom(kStepRoom)) return CodecStep::drain;
                s.headerLength = options.recordLength;
                writeFileHeader(writer, options);
                s.stage = Stage::firstCode;
                break;
            case Stage::firstCode:
            case Stage::codes: {
                Coding& c = *s.coding;
                SymbolWindow& input = s.window;
                LruDictionary& dictionary = c.dictionary;
                MatchTrie& trie = c.trie;
                // The code before lives in a local while the loop runs.
                Match previous = s.previous;
                for (;;) {
                    if (!input.ready()) [[unlikely]] {
                        input.fill(c.converter, in, end);
                        if (in == end && last && !input.ended()) input.finish(c.converter);
                        if (!input.ready()) {
                            s.previous = previous;
                            return CodecStep::needsInput;
                        }
                    }
                    if (!writer.hasRoom(kStepRoom)) [[unlikely]] {
                        s.previous = previous;
                        return CodecStep::drain;
                    }
                    if (s.stage == Stage::firstCode) [[unlikely]] {
                        // An empty source sends the end code twice: the first search and the
                        // first pass both find it.
                        previous = trie.findLongestMatch(input);
                        writer.writeBitsStrict(12, static_cast<uint16_t>(previous.entry - 1));
                        s.stage = Stage::codes;
                        continue;
                    }
                    if (dictionary.freeListEmpty()) trie.removePhrase(dictionary.recycleOldest());
                    const uint16_t g = dictionary.takeFree();
                    trie.forgetEntry(g);
                    const Match current = trie.findLongestMatch(input);
                    if (current.entry == kEndEntry) [[unlikely]] {
                        writer.writeBitsStrict(12, 0);
                        s.stage = Stage::padding;
                        break;
                    }
                    dictionary.setComponents(g, previous.entry, current.entry);
                    trie.insertPhrase(g, previous.node, previous.length, current.length,
                                      previous.start, input);
                    dictionary.addRef(previous.entry);
                    dictionary.addRef(current.entry);
                    dictionary.appendNewest(g);
                    previous = current;
                    writer.writeBitsStrict(12, static_cast<uint16_t>(current.entry - 1));
                }
                break;
            }
            case Stage::padding:
                if (!writer.hasRoom(kHostBlock + kStepRoom)) return CodecStep::drain;
                if (options.hostCompatible) {
                    while (!writer.isByteAligned()) writer.writeBitsStrict(1, 0);
                    while (writer.byteCount() % kHostBlock != 0) writer.writeBitsStrict(8, 0x20);
                }
                // A last partial byte is completed by whoever ends the output (flush).
                // Host text and -r records learn the longest record only at the end.
                if (options.hostCompatible && (options.textMode || options.rdwRecords)) {
                    // Bytes 2-3 hold the length below 65536, else 0 and bytes 8-11 hold it.
                    const uint32_t length = options.recordLength;
                    const uint16_t shortValue = length < 65536 ? static_cast<uint16_t>(length) : 0;
                    HeaderPatch& patch = s.patch;
                    patch.offset = 2;
                    patch.bytes = {static_cast<uint8_t>(shortValue >> 8),
                                   static_cast<uint8_t>(shortValue),
                                   0,
                                   0,
                                   0,
                                   0,
                                   static_cast<uint8_t>(length >> 24),
                                   static_cast<uint8_t>(length >> 16),
                                   static_cast<uint8_t>(length >> 8),
                                   static_cast<uint8_t>(length)};
                    if (length >= 65536)
                        patch.size = 10;
                    else if (shortValue != (s.headerLength & 0xFFFF))
                        patch.size = 2;
                }
                s.stage = Stage::done;
                return CodecStep::ended;
            case Stage::done: return CodecStep::ended;
        }
    }
}

void spackCompress(CodingSettings& settings, BitReader& reader, BitWriter& writer) {
    SpackEncoder encoder;
    encoder.start(settings, writer);
    feedUntilEnded(reader, [&](const uint8_t*& in, const uint8_t* end, bool last) {
        return encoder.encode(in, end, last);
    });
    if (settings.hostCompatible && (settings.textMode || settings.rdwRecords))
        updateRecordLength(settings, writer);
}

}  // namespace narvo
