// The compressor's search structure over the strings of its phrases: a compressed trie whose
// edges carry runs of symbols, whose nodes are found through a hash of (parent, first symbol
// of the edge), and whose edge contents are never stored but read on demand, through a
// PhraseReader, from a phrase below them. Also the look-ahead ring that feeds the search.
//
// Which codes the compressor sends depends on the trie only through the strings it holds,
// and those depend on when the node pool runs dry, so every allocation and release of a node
// follows one fixed procedure; the order of children and hash chains does not matter.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "common/symbol.h"
#include "records/symbol_source.h"
#include "spack/lru_dictionary.h"

namespace narvo {

// Delivers the symbols of an entry's string one at a time, from the first on, without
// expanding the whole string. Entries in the compressor's numbering (code + 1).
class PhraseReader {
public:
    // The stack holds right components of phrases on one path of the phrase graph; every
    // phrase on such a path is younger than the next one down, so the path never holds more
    // than the 3838 phrase entries and the stack cannot overflow, whatever the input.
    static constexpr uint32_t kCapacity = 4096;

    PhraseReader(const LruDictionary& dictionary, uint16_t entry) : dictionary_(dictionary) {
        stack_[0] = entry;
        top_ = 1;
    }
    // The next symbol of the string; 0 once it is finished (phrases never hold the symbol 0).
    Symbol nextPhraseSymbol() {
        if (top_ == 0) return 0;
        uint16_t e = stack_[--top_];
        while (e > kLastFixedEntry) {
            const LruDictionary::Entry& x = dictionary_.entry(e);
            stack_[top_++] = x.right;
            e = x.left;
        }
        return static_cast<Symbol>(e - 1);
    }
    bool finished() const { return top_ == 0; }

    static constexpr uint16_t kLastFixedEntry = 258;

private:
    const LruDictionary& dictionary_;
    uint32_t top_ = 0;
    std::array<uint16_t, kCapacity> stack_;
};

// The input of the compressor as one ring: the symbols not yet coded (the look-ahead, never
// fewer than 2047 when a search runs, so that a search never waits on the input, filled in
// blocks) and, behind them, the symbols already coded, kept as a history from which the
// strings of recent phrases are read directly instead of being expanded from the dictionary.
// The first kGuard slots are mirrored behind the end of the ring, so that any kGuard symbols
// from any position on lie one after the other in memory and can be compared several at a
// time. The input arrives in pieces: fill converts what fits, and a search may run once the
// look-ahead is full or the input has ended.
class SymbolWindow {
public:
    static constexpr uint32_t kSlots = 65536;
    static constexpr uint32_t kMask = kSlots - 1;
    static constexpr uint32_t kLookAhead = 2047;
    static constexpr uint32_t kReadBlock = 4096;
    // Longer than any phrase string (two matches of at most kLookAhead symbols each).
    static constexpr uint32_t kGuard = 4096;

    void restart() {
        coded_ = filled_ = 0;
        ended_ = false;
    }

    // The k-th symbol not yet coded (k >= 1); 0 beyond the 2047th, as if the input had ended.
    Symbol peekSymbol(uint32_t k) const {
        return k <= kLookAhead ? slots_[(coded_ + k - 1) & kMask] : 0;
    }
    void consumeSymbols(uint32_t n) {
        coded_ += n;
        if (ended_) padEnd();
    }
    // Absolute position of the first symbol not yet coded.
    uint64_t coded() const { return coded_; }
    // Whether the symbols from position on are still held (the look-ahead never overwrites
    // them while the current search runs).
    bool holds(uint64_t position) const { return position + kSlots >= filled_; }
    // The symbols from position on, contiguous for kGuard symbols.
    const Symbol* from(uint64_t position) const { return slots_.data() + (position & kMask); }

    // Whether a search may run now.
    bool ready() const { return ended_ || filled_ >= coded_ + kLookAhead; }
    bool ended() const { return ended_; }
    // Converts bytes from in (moved forward) into the look-ahead, once it has fallen below
    // kLookAhead, up to kReadBlock beyond it. A block never crosses the end of the ring, and
    // the ring keeps more than 59000 coded symbols behind the look-ahead.
    void fill(SymbolConverter& converter, const uint8_t*& in, const uint8_t* end) {
        if (filled_ >= coded_ + kLookAhead) return;
        const uint64_t target = coded_ + kLookAhead + kReadBlock;
        while (filled_ < target && in != end) {
            const uint32_t at = static_cast<uint32_t>(filled_ & kMask);
            const uint32_t n =
                static_cast<uint32_t>(std::min<uint64_t>(target - filled_, kSlots - at));
            const uint32_t got = converter.convert(in, end, slots_.data() + at, n);
            mirror(at, got);
            filled_ += got;
        }
    }
    // The input has ended (every byte given was converted): the converter's last symbols,
    // then End in every further place.
    void finish(SymbolConverter& converter) {
        ended_ = true;
        converter_ = &converter;
        padEnd();
    }

private:
    void padEnd() {
        if (filled_ >= coded_ + kLookAhead) return;
        const uint64_t target = coded_ + kLookAhead + kReadBlock;
        while (filled_ < target) {
            const uint32_t at = static_cast<uint32_t>(filled_ & kMask);
            const uint32_t n =
                static_cast<uint32_t>(std::min<uint64_t>(target - filled_, kSlots - at));
            converter_->finish(slots_.data() + at, n);
            mirror(at, n);
            filled_ += n;
        }
    }
    void mirror(uint32_t at, uint32_t n) {
        if (at < kGuard)
            std::memcpy(slots_.data() + kSlots + at, slots_.data() + at,
                        std::min(n, kGuard - at) * sizeof(Symbol));
    }

    SymbolConverter* converter_ = nullptr;
    uint64_t coded_ = 0;
    uint64_t filled_ = 0;
    bool ended_ = false;
    std::array<Symbol, kSlots + kGuard> slots_{};
};

// How far, counting from `from` and stopping at `limit`, the symbols of a and b agree; four
// symbols are compared at a time.
inline uint32_t agreeingLength(const Symbol* a, const Symbol* b, uint32_t from, uint32_t limit) {
    while (from + 4 <= limit) {
        uint64_t x;
        uint64_t y;
        std::memcpy(&x, a + from, sizeof x);
        std::memcpy(&y, b + from, sizeof y);
        if (x != y) {
            const uint64_t d = x ^ y;
            const int bit = std::endian::native == std::endian::little ? std::countr_zero(d)
                                                                       : std::countl_zero(d);
            return from + static_cast<uint32_t>(bit) / 16;
        }
        from += 4;
    }
    while (from < limit && a[from] == b[from]) ++from;
    return from;
}

struct Match {
    uint16_t entry;   // compressor entry number (code + 1)
    uint16_t node;    // the node that carries it
    uint32_t length;  // symbols matched and consumed
    uint64_t start;   // window position of the first of them
};

class MatchTrie {
public:
    static constexpr uint16_t kNodeCount = 4916;
    static constexpr uint16_t kRoot = 1;
    static constexpr uint16_t kFirstPoolNode = 260;
    static constexpr uint16_t kNoNode = 0xFFFF;
    static constexpr uint32_t kHashSize = 32768;

    explicit MatchTrie(const LruDictionary& dictionary);

    // Longest string of a coded node that begins the symbols not yet coded; consumes it and
    // notes where the entry's string was last seen.
    Match findLongestMatch(SymbolWindow& input);
    // Enters the string of g (left p, right c), the two matches just coded: prevNode and
    // prevLength from p's match (which began at prevStart), curLength from c's. Leaves it out
    // when a coded node has that string or the pool is dry.
    void insertPhrase(uint16_t g, uint16_t prevNode, uint32_t prevLength, uint32_t curLength,
                      uint64_t prevStart, const SymbolWindow& input);
    // Takes the string of an entry just taken back out of the trie.
    void removePhrase(uint16_t e);
    // Marks a fresh entry as not in the trie.
    void forgetEntry(uint16_t e) { nodeOfEntry_[e] = kNoNode; }

    uint16_t nodeOfEntry(uint16_t e) const { return nodeOfEntry_[e]; }
    uint32_t freeNodeCount() const;

private:
    // One node in 16 bytes: what a search step reads (chain link, parent and label, code,
    // edge length) comes in with one cache access.
    struct Node {
        uint16_t code;
        uint16_t edgeLength;
        uint16_t parent;
        uint16_t label;
        uint16_t child;
        uint16_t nextSibling;
        uint16_t prevSibling;
        uint16_t hashNext;
    };

    static uint32_t childHash(uint16_t parent, Symbol label);

    uint16_t findChild(uint16_t n, Symbol s) const {
        for (uint16_t x = childHash_[childHash(n, s)]; x != 0; x = nodes_[x].hashNext) {
            const Node& h = nodes_[x];
            if (h.parent == n && h.label == s) return x;
        }
        return 0;
    }
    // The string of an entry, contiguous: in the window when its last occurrence is still held
    // there, else expanded into scratch.
    const Symbol* stringOf(uint16_t e, const SymbolWindow& input, Symbol* scratch) const;
    void detach(uint16_t x);
    void removeFromChain(uint16_t x, uint16_t parent, Symbol label);
    void removeFromRing(uint16_t x, uint16_t parent);
    // Hangs x under parent with the label, detaching whatever stood there and x's old place.
    void linkChild(uint16_t parent, Symbol label, uint16_t x);
    // The same for a parent without a child of that label and an x without a parent. Entering
    // a phrase only ever hangs nodes at such places: a new leaf or branch goes exactly where
    // the descent along the new string found no child, and a split node takes the place of
    // the node it splits, which is detached first.
    void attachChild(uint16_t parent, Symbol label, uint16_t x);
    // The same with the chain head h of (parent, label) already computed.
    void attachChildAt(uint32_t h, uint16_t parent, Symbol label, uint16_t x);
    uint16_t allocNode();
    void freeNode(uint16_t n);
    uint16_t firstCodedBelow(uint16_t n) const;
    void makeLeaf(uint16_t m, Symbol a, uint32_t matched, uint16_t g, uint32_t length);
    // Enters the string of g (length symbols at gRun) when p's node, the node prevNode at
    // depth prevLength, has the child `child` that begins like c.
    void insertBelow(uint16_t g, uint16_t prevNode, uint32_t prevLength, uint32_t length,
                     uint16_t child, const Symbol* gRun, const SymbolWindow& input);
    void splitEdge(uint16_t m, uint16_t parent, Symbol label, uint16_t node, Symbol b,
                   uint32_t matched, uint32_t remaining);

    const LruDictionary& dictionary_;
    uint16_t freeHead_ = kNoNode;
    std::array<Node, kNodeCount> nodes_{};
    std::array<uint16_t, LruDictionary::kMaxEntries> nodeOfEntry_{};
    std::array<uint16_t, kHashSize> childHash_{};
    // Per entry: the length of its string and the window position where it was last seen.
    std::array<uint16_t, LruDictionary::kMaxEntries> length_{};
    std::array<uint64_t, LruDictionary::kMaxEntries> lastSeen_{};
};

}  // namespace narvo
