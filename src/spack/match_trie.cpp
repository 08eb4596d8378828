// The match trie: longest-match search, entering and removing phrase strings, and the node
// pool they draw on.
#include "spack/match_trie.h"

namespace narvo {

namespace {

// Spreads the hash chains; no code sent depends on these values.
constexpr std::array<uint16_t, 258> makeLabelHash() {
    std::array<uint16_t, 258> h{};
    const uint16_t first[6] = {0x04C2, 0x008D, 0x0B8B, 0x0017, 0x059F, 0x0A3F};
    uint32_t x = 0x2545F491u;
    for (uint32_t i = 0; i < h.size(); ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        h[i] = i < 6 ? first[i] : static_cast<uint16_t>(x & 0xFFF);
    }
    return h;
}
constexpr std::array<uint16_t, 258> kLabelHash = makeLabelHash();

}  // namespace

uint32_t MatchTrie::childHash(uint16_t parent, Symbol label) {
    // Labels are symbols 0..257; anything else folds into range rather than reading past H.
    return (parent ^ kLabelHash[label < kLabelHash.size() ? label : 0]) & (kHashSize - 1);
}

MatchTrie::MatchTrie(const LruDictionary& dictionary) : dictionary_(dictionary) {
    for (uint16_t i = kFirstPoolNode; i < kNodeCount - 1; ++i) links_[i].nextSibling = i + 1;
    links_[kNodeCount - 1].nextSibling = kNoNode;
    freeHead_ = kFirstPoolNode;
    nodeOfEntry_.fill(kNoNode);
    for (uint16_t e = 1; e <= PhraseReader::kLastFixedEntry; ++e) nodeOfEntry_[e] = e + 1;
    links_[kRoot].child = 0;
    for (uint16_t n = 2; n <= 259; ++n) {
        shape_[n].parent = 0;
        shape_[n].code = n - 1;
        links_[n].child = 0;
    }
    for (uint16_t n = 2; n <= 259; ++n) {
        linkChild(kRoot, n - 2, n);
        shape_[n].edgeLength = 1;
    }
}

uint32_t MatchTrie::freeNodeCount() const {
    uint32_t count = 0;
    for (uint16_t n = freeHead_; n != kNoNode && count < kNodeCount; n = links_[n].nextSibling)
        ++count;
    return count;
}

void MatchTrie::removeFromChain(uint16_t x, uint16_t parent, Symbol label) {
    uint16_t* slot = &childHash_[childHash(parent, label)];
    while (*slot != 0 && *slot != x) slot = &links_[*slot].hashNext;
    if (*slot == x) *slot = links_[x].hashNext;
    links_[x].hashNext = 0;
}

void MatchTrie::removeFromRing(uint16_t x, uint16_t parent) {
    Links& l = links_[x];
    if (l.nextSibling == x) {
        links_[parent].child = 0;
    } else {
        links_[l.prevSibling].nextSibling = l.nextSibling;
        links_[l.nextSibling].prevSibling = l.prevSibling;
        links_[parent].child = l.prevSibling;
    }
}

// Takes a node out of its parent's chain and ring; it then has no parent.
void MatchTrie::detach(uint16_t x) {
    uint16_t parent = shape_[x].parent;
    removeFromChain(x, parent, shape_[x].label);
    removeFromRing(x, parent);
    shape_[x].parent = 0;
}

void MatchTrie::linkChild(uint16_t parent, Symbol label, uint16_t x) {
    uint16_t existing = findChild(parent, label);
    if (existing != 0) detach(existing);
    if (shape_[x].parent != 0) detach(x);
    uint32_t h = childHash(parent, label);
    links_[x].hashNext = childHash_[h];
    childHash_[h] = x;
    shape_[x].parent = parent;
    shape_[x].label = label;
    uint16_t first = links_[parent].child;
    if (first == 0) {
        links_[x].nextSibling = x;
        links_[x].prevSibling = x;
    } else {
        uint16_t before = links_[first].prevSibling;
        links_[x].nextSibling = first;
        links_[x].prevSibling = before;
        links_[before].nextSibling = x;
        links_[first].prevSibling = x;
    }
    links_[parent].child = x;
}

uint16_t MatchTrie::allocNode() {
    uint16_t n = freeHead_;
    if (n == kNoNode) return kNoNode;
    freeHead_ = links_[n].nextSibling;
    shape_[n] = Shape{0, 0, 0, 0};
    links_[n].child = 0;
    links_[n].hashNext = 0;
    return n;
}

void MatchTrie::freeNode(uint16_t n) {
    links_[n].nextSibling = freeHead_;
    freeHead_ = n;
}

uint16_t MatchTrie::firstCodedBelow(uint16_t n) const {
    // Every uncoded node below the first level has at least two children, so this ends at a
    // coded node; the bound only guards against a damaged structure.
    for (uint32_t steps = 0; shape_[n].code == 0 && n != 0 && steps < kNodeCount; ++steps)
        n = links_[n].child;
    return n;
}

Match MatchTrie::findLongestMatch(LookAhead& input) {
    // Phase 1: descend looking only at the first symbol of each edge.
    uint16_t node = static_cast<uint16_t>(input.peekSymbol(1) + 2);
    uint32_t depth = 1;
    uint32_t best = 0;
    uint16_t bestNode = node;
    bool crossedLong = false;
    for (;;) {
        const Shape& h = shape_[node];
        if (h.code != 0) {
            bestNode = node;
            best = depth;
        }
        depth += h.edgeLength;
        if (h.edgeLength > 1) crossedLong = true;
        node = findChild(node, input.peekSymbol(depth));
        if (node == 0) break;
    }
    uint16_t e = shape_[bestNode].code;
    if (crossedLong) {
        // Phase 2: check the descent symbol by symbol against the string of e.
        PhraseReader reader(dictionary_, e);
        node = static_cast<uint16_t>(input.peekSymbol(1) + 2);
        uint32_t remaining = shape_[node].edgeLength;
        Symbol sym = reader.nextPhraseSymbol();
        uint32_t pos = 1;
        for (;;) {
            --remaining;
            sym = reader.nextPhraseSymbol();
            if (remaining == 0) {
                if (shape_[node].code != 0) {
                    e = shape_[node].code;
                    bestNode = node;
                    best = pos;
                }
                if (sym == 0) break;
                node = findChild(node, sym);
                if (node == 0) break;  // cannot happen: the string of e runs through the trie
                remaining = shape_[node].edgeLength;
                if (remaining == 0) break;
            }
            if (input.peekSymbol(pos + 1) != sym) break;
            ++pos;
        }
    }
    input.consumeSymbols(best);
    return Match{e, bestNode, best};
}

void MatchTrie::makeLeaf(uint16_t m, Symbol a, uint32_t matched, uint16_t g, uint32_t length) {
    uint16_t n = allocNode();
    if (n == kNoNode) return;
    linkChild(m, a, n);
    shape_[n].edgeLength = static_cast<uint16_t>(length - matched);
    shape_[n].code = g;
    nodeOfEntry_[g] = n;
}

// Puts a new node m (edge of `matched` symbols) between parent and node, whose edge keeps the
// `remaining` symbols that begin with b.
void MatchTrie::splitEdge(uint16_t m, uint16_t parent, Symbol label, uint16_t node, Symbol b,
                          uint32_t matched, uint32_t remaining) {
    shape_[m].edgeLength = static_cast<uint16_t>(matched);
    linkChild(m, b, node);
    shape_[node].edgeLength = static_cast<uint16_t>(remaining);
    linkChild(parent, label, m);
}

void MatchTrie::insertPhrase(uint16_t g, uint16_t prevNode, uint32_t prevLength,
                             uint32_t curLength) {
    const uint16_t p = dictionary_.left(g);
    const uint16_t c = dictionary_.right(g);
    const uint32_t length = prevLength + curLength;

    // Step 1: fast descent from p's node along the string of c.
    uint16_t node = prevNode;
    uint16_t k;
    {
        PhraseReader reader(dictionary_, c);
        Symbol x = reader.nextPhraseSymbol();
        const Symbol first = x;
        uint16_t child = findChild(node, x);
        while (child != 0) {
            for (uint32_t i = shape_[child].edgeLength; i > 0; --i) {
                x = reader.nextPhraseSymbol();
                if (x == 0) break;
            }
            node = child;
            child = x == 0 ? 0 : findChild(node, x);
        }
        if (shape_[node].code == 0) node = firstCodedBelow(node);
        if (node == 0) return;
        k = shape_[node].code;
        if (k == p) {  // case A: nothing under p's node begins like c
            makeLeaf(prevNode, first, prevLength, g, length);
            return;
        }
    }

    // Case B: compare the string of g with that of k from the root.
    PhraseReader r1(dictionary_, g);
    PhraseReader r2(dictionary_, k);
    Symbol a = r1.nextPhraseSymbol();
    Symbol b = r2.nextPhraseSymbol();
    node = static_cast<uint16_t>(b + 2);
    uint32_t remaining = 1;
    uint16_t parent = kRoot;
    Symbol label = 0;
    uint32_t depth = 1;
    while (a == b) {
        --remaining;
        a = r1.nextPhraseSymbol();
        b = r2.nextPhraseSymbol();
        if (b == 0) {
            if (a != 0) makeLeaf(node, a, depth, g, length);
            return;
        }
        ++depth;
        if (remaining == 0) {
            parent = node;
            label = b;
            node = findChild(node, b);
            if (node == 0) return;  // cannot happen: the string of k runs through the trie
            remaining = shape_[node].edgeLength;
        }
    }
    const uint32_t matched = shape_[node].edgeLength - remaining;
    if (a == 0) {
        if (matched == 0) {
            shape_[parent].code = g;
            nodeOfEntry_[g] = parent;
            return;
        }
        uint16_t m = allocNode();
        if (m == kNoNode) return;
        splitEdge(m, parent, label, node, b, matched, remaining);
        shape_[m].code = g;
        nodeOfEntry_[g] = m;
        return;
    }
    uint16_t n = allocNode();
    if (n == kNoNode) return;
    uint16_t branch = parent;
    if (matched != 0) {
        uint16_t m = allocNode();
        if (m == kNoNode) {
            freeNode(n);
            return;
        }
        splitEdge(m, parent, label, node, b, matched, remaining);
        branch = m;
    }
    linkChild(branch, a, n);
    shape_[n].code = g;
    nodeOfEntry_[g] = n;
    shape_[n].edgeLength = static_cast<uint16_t>(length - depth + 1);
}

void MatchTrie::removePhrase(uint16_t e) {
    const uint16_t n = nodeOfEntry_[e];
    if (n == kNoNode) return;
    nodeOfEntry_[e] = kNoNode;
    const uint16_t first = links_[n].child;
    if (first != 0 && links_[first].nextSibling != first) {
        shape_[n].code = 0;
        return;
    }
    const uint16_t parent = shape_[n].parent;
    const Symbol label = shape_[n].label;
    removeFromChain(n, parent, label);
    if (first != 0) {
        shape_[first].edgeLength = static_cast<uint16_t>(shape_[first].edgeLength +
                                                         shape_[n].edgeLength);
        linkChild(parent, label, first);
    }
    const uint16_t next = links_[n].nextSibling;
    const uint16_t prev = links_[n].prevSibling;
    if (next == n) {
        links_[parent].child = 0;
    } else if (next == prev && shape_[parent].code == 0 && parent != kRoot) {
        // parent is left with the one child `next` and no code of its own: merge them.
        shape_[next].edgeLength =
            static_cast<uint16_t>(shape_[next].edgeLength + shape_[parent].edgeLength);
        linkChild(shape_[parent].parent, shape_[parent].label, next);
        freeNode(parent);
    } else {
        links_[prev].nextSibling = next;
        links_[next].prevSibling = prev;
        links_[parent].child = next;
    }
    freeNode(n);
}

}  // namespace narvo
