// SPACK compression: header, greedy longest-match coding over the LRU dictionary with the
// match trie and look-ahead ring, the end code, the host padding and the record length update.
#include "spack/spack_compressor.h"

#include <memory>

#include "common/coding_settings.h"
#include "header/file_header.h"
#include "records/symbol_source.h"
#include "spack/bit_stream.h"
#include "spack/lru_dictionary.h"
#include "spack/match_trie.h"

namespace narvo {

namespace {

// Everything one compression needs, allocated once at its start.
struct CompressorState {
    CompressorState(CodingSettings& options, BitReader& reader)
        : trie(dictionary), source(options, reader), input(source) {}
    LruDictionary dictionary;
    MatchTrie trie;
    SymbolSource source;
    SymbolWindow input;
};

constexpr uint16_t kEndEntry = 1;
constexpr uint32_t kHostBlock = 1024;

}  // namespace

void spackCompress(CodingSettings& options, BitReader& reader, BitWriter& writer) {
    writeFileHeader(writer, options);
    auto state = std::make_unique<CompressorState>(options, reader);
    LruDictionary& dictionary = state->dictionary;
    MatchTrie& trie = state->trie;
    SymbolWindow& input = state->input;

    Match previous = trie.findLongestMatch(input);
    writer.writeBitsStrict(12, static_cast<uint16_t>(previous.entry - 1));
    // An empty source sends the end code twice: the first search and the first pass both
    // find it.
    for (;;) {
        if (dictionary.freeListEmpty()) trie.removePhrase(dictionary.recycleOldest());
        const uint16_t g = dictionary.takeFree();
        trie.forgetEntry(g);
        const Match current = trie.findLongestMatch(input);
        if (current.entry == kEndEntry) break;
        dictionary.setComponents(g, previous.entry, current.entry);
        trie.insertPhrase(g, previous.node, previous.length, current.length, previous.start, input);
        dictionary.addRef(previous.entry);
        dictionary.addRef(current.entry);
        dictionary.appendNewest(g);
        previous = current;
        writer.writeBitsStrict(12, static_cast<uint16_t>(previous.entry - 1));
    }
    writer.writeBitsStrict(12, 0);

    if (options.hostCompatible) {
        while (!writer.isByteAligned()) writer.writeBitsStrict(1, 0);
        while (writer.byteCount() % kHostBlock != 0) writer.writeBitsStrict(8, 0x20);
    }
    if (options.hostCompatible && options.textMode) updateRecordLength(options, writer);
}

}  // namespace narvo
