// The match trie: longest-match search, entering and removing phrase strings, and the node
// pool they draw on.
#include "spack/match_trie.h"

#include <algorithm>

namespace narvo {

uint32_t MatchTrie::childHash(uint16_t parent, Symbol label) {
    // Any spread of (parent, label) over the chains gives the same codes; only the chain
    // lengths and the cache traffic change. The parent picks a scattered base and the label
    // counts on from it, so the children of one node lie side by side: the first-level
    // nodes, below which most searches and entries pass, keep their children in a few cache
    // lines (letters, digits, blanks).
    return (((uint32_t{parent} * 0x9E3779B1u) >> 16) + label) & (kHashSize - 1);
}

MatchTrie::MatchTrie(const LruDictionary& dictionary) : dictionary_(dictionary) {
    for (uint16_t i = kFirstPoolNode; i < kNodeCount - 1; ++i) nodes_[i].nextSibling = i + 1;
    nodes_[kNodeCount - 1].nextSibling = kNoNode;
    freeHead_ = kFirstPoolNode;
    nodeOfEntry_.fill(kNoNode);
    for (uint16_t e = 1; e <= PhraseReader::kLastFixedEntry; ++e) {
        nodeOfEntry_[e] = e + 1;
        length_[e] = 1;
    }
    nodes_[kRoot].child = 0;
    for (uint16_t n = 2; n <= 259; ++n) {
        nodes_[n].parent = 0;
        nodes_[n].code = n - 1;
        nodes_[n].child = 0;
    }
    for (uint16_t n = 2; n <= 259; ++n) {
        linkChild(kRoot, n - 2, n);
        nodes_[n].edgeLength = 1;
    }
}

uint32_t MatchTrie::freeNodeCount() const {
    uint32_t count = 0;
    for (uint16_t n = freeHead_; n != kNoNode && count < kNodeCount; n = nodes_[n].nextSibling)
        ++count;
    return count;
}

void MatchTrie::removeFromChain(uint16_t x, uint16_t parent, Symbol label) {
    uint16_t* slot = &childHash_[childHash(parent, label)];
    while (*slot != 0 && *slot != x) slot = &nodes_[*slot].hashNext;
    if (*slot == x) *slot = nodes_[x].hashNext;
    nodes_[x].hashNext = 0;
}

void MatchTrie::removeFromRing(uint16_t x, uint16_t parent) {
    Node& l = nodes_[x];
    if (l.nextSibling == x) {
        nodes_[parent].child = 0;
    } else {
        nodes_[l.prevSibling].nextSibling = l.nextSibling;
        nodes_[l.nextSibling].prevSibling = l.prevSibling;
        nodes_[parent].child = l.prevSibling;
    }
}

// Takes a node out of its parent's chain and ring; it then has no parent.
void MatchTrie::detach(uint16_t x) {
    uint16_t parent = nodes_[x].parent;
    removeFromChain(x, parent, nodes_[x].label);
    removeFromRing(x, parent);
    nodes_[x].parent = 0;
}

void MatchTrie::linkChild(uint16_t parent, Symbol label, uint16_t x) {
    uint16_t existing = findChild(parent, label);
    if (existing != 0) detach(existing);
    if (nodes_[x].parent != 0) detach(x);
    attachChild(parent, label, x);
}

void MatchTrie::attachChild(uint16_t parent, Symbol label, uint16_t x) {
    attachChildAt(childHash(parent, label), parent, label, x);
}

void MatchTrie::attachChildAt(uint32_t h, uint16_t parent, Symbol label, uint16_t x) {
    nodes_[x].hashNext = childHash_[h];
    childHash_[h] = x;
    nodes_[x].parent = parent;
    nodes_[x].label = label;
    uint16_t first = nodes_[parent].child;
    if (first == 0) {
        nodes_[x].nextSibling = x;
        nodes_[x].prevSibling = x;
    } else {
        uint16_t before = nodes_[first].prevSibling;
        nodes_[x].nextSibling = first;
        nodes_[x].prevSibling = before;
        nodes_[before].nextSibling = x;
        nodes_[first].prevSibling = x;
    }
    nodes_[parent].child = x;
}

uint16_t MatchTrie::allocNode() {
    uint16_t n = freeHead_;
    if (n == kNoNode) return kNoNode;
    freeHead_ = nodes_[n].nextSibling;
    nodes_[n].code = 0;
    nodes_[n].edgeLength = 0;
    nodes_[n].parent = 0;
    nodes_[n].label = 0;
    nodes_[n].hashNext = 0;
    nodes_[n].child = 0;
    return n;
}

void MatchTrie::freeNode(uint16_t n) {
    nodes_[n].nextSibling = freeHead_;
    freeHead_ = n;
}

uint16_t MatchTrie::firstCodedBelow(uint16_t n) const {
    // Every uncoded node below the first level has at least two children, so this ends at a
    // coded node; the bound only guards against a damaged structure.
    for (uint32_t steps = 0; nodes_[n].code == 0 && n != 0 && steps < kNodeCount; ++steps)
        n = nodes_[n].child;
    return n;
}

const Symbol* MatchTrie::stringOf(uint16_t e, const SymbolWindow& input, Symbol* scratch) const {
    if (e <= PhraseReader::kLastFixedEntry) {
        scratch[0] = static_cast<Symbol>(e - 1);
        return scratch;
    }
    if (input.holds(lastSeen_[e])) return input.from(lastSeen_[e]);
    PhraseReader reader(dictionary_, e);
    for (uint32_t i = 0; i < length_[e]; ++i) scratch[i] = reader.nextPhraseSymbol();
    return scratch;
}

Match MatchTrie::findLongestMatch(SymbolWindow& input) {
    // Phase 1: descend looking only at the first symbol of each edge, noting the path with
    // the depth at which each edge ends.
    struct Step {
        uint16_t node;
        uint32_t depth;
    };
    std::array<Step, SymbolWindow::kLookAhead + 2> path;
    const Symbol* x = input.from(input.coded());  // the look-ahead, contiguous
    // The first step: a first-level node, coded, with an edge of one symbol.
    uint16_t node = static_cast<uint16_t>(x[0] + 2);
    path[0] = Step{node, 1};
    uint32_t steps = 1;
    uint32_t depth = 2;  // position of the first symbol of node's edge
    uint32_t bestStep = 0;
    uint32_t unchecked = 0;  // the first symbol (from 0) the descent did not look at; 0: none
    node = findChild(node, x[1]);
    while (node != 0) {
        const Node& h = nodes_[node];
        if (h.code != 0) bestStep = steps;
        uint32_t end = depth;  // where node's edge ends
        uint32_t length = h.edgeLength;
        if (length != 1) [[unlikely]] {
            // Most edges on a search's path hold one symbol. Kept as a branch, not folded
            // into the sum, so that the processor goes on to the next lookup on the guess of
            // a one-symbol edge while the node is still being fetched, instead of waiting for
            // its length: the next lookup then waits for one memory access, not two.
            asm volatile("" : "+r"(length));
            end = depth + length - 1;
            if (unchecked == 0) unchecked = depth;
        }
        path[steps++] = Step{node, end};
        depth = end + 1;
        // Beyond the look-ahead the input reads as ended, and no edge begins with the end.
        if (depth > SymbolWindow::kLookAhead) break;
        node = findChild(node, x[depth - 1]);
    }
    uint16_t bestNode = path[bestStep].node;
    uint16_t e = nodes_[bestNode].code;
    uint32_t best = path[bestStep].depth;
    if (unchecked != 0 && unchecked < best) {
        // Phase 2: the descent only looked at edge starts, and the string of e goes on past
        // the first symbol it skipped (at most the 2047th). Compare the input with the string
        // of e from there and keep the deepest coded node on the path within the agreement.
        std::array<Symbol, 4096> scratch;
        const Symbol* run = stringOf(e, input, scratch.data());
        const uint32_t limit = std::min<uint32_t>(best, SymbolWindow::kLookAhead);
        const uint32_t agree = agreeingLength(run, x, unchecked, limit);
        while (path[bestStep].depth > agree || nodes_[path[bestStep].node].code == 0) --bestStep;
        bestNode = path[bestStep].node;
        e = nodes_[bestNode].code;
        best = path[bestStep].depth;
    }
    const uint64_t start = input.coded();
    lastSeen_[e] = start;
    input.consumeSymbols(best);
    return Match{e, bestNode, best, start};
}

void MatchTrie::makeLeaf(uint16_t m, Symbol a, uint32_t matched, uint16_t g, uint32_t length) {
    uint16_t n = allocNode();
    if (n == kNoNode) return;
    attachChild(m, a, n);
    nodes_[n].edgeLength = static_cast<uint16_t>(length - matched);
    nodes_[n].code = g;
    nodeOfEntry_[g] = n;
}

// Puts a new node m (edge of `matched` symbols) between parent and node, whose edge keeps the
// `remaining` symbols that begin with b.
void MatchTrie::splitEdge(uint16_t m, uint16_t parent, Symbol label, uint16_t node, Symbol b,
                          uint32_t matched, uint32_t remaining) {
    nodes_[m].edgeLength = static_cast<uint16_t>(matched);
    detach(node);
    attachChild(m, b, node);
    nodes_[node].edgeLength = static_cast<uint16_t>(remaining);
    attachChild(parent, label, m);
}

void MatchTrie::insertPhrase(uint16_t g, uint16_t prevNode, uint32_t prevLength, uint32_t curLength,
                             uint64_t prevStart, const SymbolWindow& input) {
    const uint32_t length = prevLength + curLength;
    length_[g] = static_cast<uint16_t>(length);
    lastSeen_[g] = prevStart;
    // The string of g is the two matches just coded, still in the window; c has at least one
    // symbol.
    const Symbol* gRun = input.from(prevStart);
    const Symbol first = gRun[prevLength];
    const uint32_t h = childHash(prevNode, first);
    uint16_t child = childHash_[h];
    while (child != 0 && (nodes_[child].parent != prevNode || nodes_[child].label != first))
        child = nodes_[child].hashNext;
    if (child == 0) {
        // Case A, most phrases: nothing under p's node begins like c, so g hangs there as a
        // leaf whose edge is the string of c.
        const uint16_t n = allocNode();
        if (n == kNoNode) return;
        attachChildAt(h, prevNode, first, n);
        nodes_[n].edgeLength = static_cast<uint16_t>(curLength);
        nodes_[n].code = g;
        nodeOfEntry_[g] = n;
        return;
    }
    insertBelow(g, prevNode, prevLength, length, child, gRun, input);
}

void MatchTrie::insertBelow(uint16_t g, uint16_t prevNode, uint32_t prevLength, uint32_t length,
                            uint16_t child, const Symbol* gRun, const SymbolWindow& input) {
    const uint16_t p = dictionary_.left(g);
    auto symbolOfG = [&](uint32_t i) { return i < length ? gRun[i] : Symbol{0}; };

    // Step 1: fast descent from p's node along the string of c, from its child that begins
    // like c, noting the nodes passed with the depth at which each edge ends. Every edge
    // holds at least one symbol of c, so the descent passes at most 2047 nodes.
    struct Step {
        uint16_t node;
        uint32_t depth;
    };
    std::array<Step, SymbolWindow::kLookAhead> descent;
    uint32_t steps = 0;
    uint16_t node = prevNode;
    uint32_t pos = prevLength;
    const Symbol first = gRun[prevLength];
    while (child != 0 && steps < descent.size()) {
        pos += nodes_[child].edgeLength;
        descent[steps++] = Step{child, pos};
        const Symbol x = symbolOfG(pos);
        node = child;
        child = x == 0 ? 0 : findChild(node, x);
    }
    if (nodes_[node].code == 0) node = firstCodedBelow(node);
    if (node == 0) return;
    const uint16_t k = nodes_[node].code;
    if (k == p) {  // nothing under p's node begins like c (found before the call already)
        makeLeaf(prevNode, first, prevLength, g, length);
        return;
    }

    // Case B: compare the string of g with that of k, which lies below the descent. Both
    // begin with the string of p.
    std::array<Symbol, 4096> scratch;
    const Symbol* kRun = stringOf(k, input, scratch.data());
    const uint32_t kLength = length_[k];
    const uint32_t agree = agreeingLength(gRun, kRun, prevLength, std::min(length, kLength));
    if (agree == kLength) {  // the string of k ends inside or at the end of g
        if (agree != length) makeLeaf(nodeOfEntry_[k], symbolOfG(agree), agree, g, length);
        return;
    }
    // They part at position agree + 1, inside the edge of some node on k's path: a node of
    // the descent, which k's path follows, or else (agree is at most the depth where the
    // descent ended) the child of its last node that leads to k.
    const uint32_t mismatch = agree + 1;
    uint16_t parent = prevNode;
    uint32_t parentDepth = prevLength;
    node = 0;
    uint32_t nodeDepth = 0;
    for (uint32_t i = 0; i < steps; ++i) {
        if (descent[i].depth >= mismatch) {
            node = descent[i].node;
            nodeDepth = descent[i].depth;
            break;
        }
        parent = descent[i].node;
        parentDepth = descent[i].depth;
    }
    if (node == 0) {
        node = findChild(parent, kRun[parentDepth]);
        if (node == 0) return;  // cannot happen: the string of k runs through the trie
        nodeDepth = parentDepth + nodes_[node].edgeLength;
    }
    const Symbol label = nodes_[node].label;
    const uint32_t remaining = nodeDepth - mismatch + 1;
    const uint32_t matched = nodes_[node].edgeLength - remaining;
    const Symbol a = symbolOfG(agree);
    const Symbol b = kRun[agree];
    if (a == 0) {
        if (matched == 0) {
            nodes_[parent].code = g;
            nodeOfEntry_[g] = parent;
            return;
        }
        uint16_t m = allocNode();
        if (m == kNoNode) return;
        splitEdge(m, parent, label, node, b, matched, remaining);
        nodes_[m].code = g;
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
    attachChild(branch, a, n);
    nodes_[n].code = g;
    nodeOfEntry_[g] = n;
    nodes_[n].edgeLength = static_cast<uint16_t>(length - agree);
}

void MatchTrie::removePhrase(uint16_t e) {
    const uint16_t n = nodeOfEntry_[e];
    if (n == kNoNode) return;
    nodeOfEntry_[e] = kNoNode;
    const uint16_t first = nodes_[n].child;
    if (first != 0 && nodes_[first].nextSibling != first) {
        nodes_[n].code = 0;
        return;
    }
    const uint16_t parent = nodes_[n].parent;
    const Symbol label = nodes_[n].label;
    removeFromChain(n, parent, label);
    if (first != 0) {
        nodes_[first].edgeLength =
            static_cast<uint16_t>(nodes_[first].edgeLength + nodes_[n].edgeLength);
        detach(first);
        attachChild(parent, label, first);
    }
    const uint16_t next = nodes_[n].nextSibling;
    const uint16_t prev = nodes_[n].prevSibling;
    if (next == n) {
        nodes_[parent].child = 0;
    } else if (next == prev && nodes_[parent].code == 0 && parent != kRoot) {
        // parent is left with the one child `next` and no code of its own: merge them.
        nodes_[next].edgeLength =
            static_cast<uint16_t>(nodes_[next].edgeLength + nodes_[parent].edgeLength);
        linkChild(nodes_[parent].parent, nodes_[parent].label, next);
        freeNode(parent);
    } else {
        nodes_[prev].nextSibling = next;
        nodes_[next].prevSibling = prev;
        nodes_[parent].child = next;
    }
    freeNode(n);
}

}  // namespace narvo
