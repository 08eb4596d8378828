// The compressor's search structure over the strings of its phrases: a compressed trie whose
// edges carry runs of symbols, whose nodes are found through a hash of (parent, first symbol
// of the edge), and whose edge contents are never stored but read on demand, through a
// PhraseReader, from a phrase below them. Also the look-ahead ring that feeds the search.
//
// Which codes the compressor sends depends on the trie only through the strings it holds,
// and those depend on when the node pool runs dry, so every allocation and release of a node
// follows one fixed procedure; the order of children and hash chains does not matter.
#pragma once

#include <array>
#include <cstdint>

#include "records/symbol_source.h"
#include "spack/lru_dictionary.h"
#include "spack/symbol.h"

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

// The symbols not yet coded: at most 2047 held, filled from the symbol source on demand.
class LookAhead {
public:
    static constexpr uint32_t kSlots = 2048;
    static constexpr uint32_t kLimit = kSlots - 1;

    explicit LookAhead(SymbolSource& source) : source_(source) {}

    // The k-th symbol not yet coded (k >= 1); 0 beyond the 2047th, as if the input had ended.
    Symbol peekSymbol(uint32_t k) {
        if (count_ >= k) return slots_[(start_ + k - 1) & (kSlots - 1)];
        if (k > kLimit) return 0;
        Symbol s = 0;
        while (count_ < k) {
            s = source_.readSourceSymbol();
            slots_[(start_ + count_) & (kSlots - 1)] = s;
            ++count_;
        }
        return s;
    }
    void consumeSymbols(uint32_t n) {
        count_ -= n;
        start_ = (start_ + n) & (kSlots - 1);
    }

private:
    SymbolSource& source_;
    uint32_t start_ = 0;
    uint32_t count_ = 0;
    std::array<Symbol, kSlots> slots_{};
};

struct Match {
    uint16_t entry;   // compressor entry number (code + 1)
    uint16_t node;    // the node that carries it
    uint32_t length;  // symbols matched and consumed
};

class MatchTrie {
public:
    static constexpr uint16_t kNodeCount = 4916;
    static constexpr uint16_t kRoot = 1;
    static constexpr uint16_t kFirstPoolNode = 260;
    static constexpr uint16_t kNoNode = 0xFFFF;
    static constexpr uint32_t kHashSize = 4096;

    explicit MatchTrie(const LruDictionary& dictionary);

    // Longest string of a coded node that begins the symbols not yet coded; consumes it.
    Match findLongestMatch(LookAhead& input);
    // Enters the string of g (left p, right c): prevNode and prevLength from p's match,
    // curLength from c's. Leaves it out when a coded node has that string or the pool is dry.
    void insertPhrase(uint16_t g, uint16_t prevNode, uint32_t prevLength, uint32_t curLength);
    // Takes the string of an entry just taken back out of the trie.
    void removePhrase(uint16_t e);
    // Marks a fresh entry as not in the trie.
    void forgetEntry(uint16_t e) { nodeOfEntry_[e] = kNoNode; }

    uint16_t nodeOfEntry(uint16_t e) const { return nodeOfEntry_[e]; }
    uint32_t freeNodeCount() const;

private:
    struct Shape {  // code, edge length, parent, label
        uint16_t code;
        uint16_t edgeLength;
        uint16_t parent;
        uint16_t label;
    };
    struct Links {  // ring of children and hash chain
        uint16_t child;
        uint16_t nextSibling;
        uint16_t prevSibling;
        uint16_t hashNext;
    };

    static uint32_t childHash(uint16_t parent, Symbol label);

    uint16_t findChild(uint16_t n, Symbol s) const {
        for (uint16_t x = childHash_[childHash(n, s)]; x != 0; x = links_[x].hashNext) {
            const Shape& h = shape_[x];
            if (h.parent == n && h.label == s) return x;
        }
        return 0;
    }
    void detach(uint16_t x);
    void removeFromChain(uint16_t x, uint16_t parent, Symbol label);
    void removeFromRing(uint16_t x, uint16_t parent);
    void linkChild(uint16_t parent, Symbol label, uint16_t x);
    uint16_t allocNode();
    void freeNode(uint16_t n);
    uint16_t firstCodedBelow(uint16_t n) const;
    void makeLeaf(uint16_t m, Symbol a, uint32_t matched, uint16_t g, uint32_t length);
    void splitEdge(uint16_t m, uint16_t parent, Symbol label, uint16_t node, Symbol b,
                   uint32_t matched, uint32_t remaining);

    const LruDictionary& dictionary_;
    uint16_t freeHead_ = kNoNode;
    std::array<Shape, kNodeCount> shape_{};
    std::array<Links, kNodeCount> links_{};
    std::array<uint16_t, LruDictionary::kMaxEntries> nodeOfEntry_{};
    std::array<uint16_t, kHashSize> childHash_{};
};

}  // namespace narvo
