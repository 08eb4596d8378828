// The SPACK phrase dictionary: 4096 codes, the fixed codes 0..257 and 3838 phrase codes, each
// phrase the join of two earlier codes; when every phrase code is in use the phrase that has
// gone longest without being part of another is taken back. The compressor and the
// decompressor keep one each and drive it through the same operations, code for code.
//
// One flat table of 8-byte entries. The recency list (a circular list headed by entry 0), the
// free list and the use counts all share the link field, so no operation searches.
//
// Two numberings of the same behaviour: the decompressor's entry number is the code; the
// compressor's is the code + 1, which leaves entry 0 free to mean "no entry" in its trie.
#pragma once

#include <array>
#include <cstdint>

namespace narvo {

enum class LruNumbering { decompressor, compressor };

class LruDictionary {
public:
    static constexpr uint16_t kNoComponent = 0xFFFF;
    static constexpr int16_t kNoFree = -1;
    static constexpr uint32_t kPhraseCount = 3838;
    static constexpr uint32_t kMaxEntries = 4097;

    struct Entry {
        uint16_t left;
        uint16_t right;
        uint16_t prev;
        int16_t link;
    };

    explicit LruDictionary(LruNumbering numbering) { initDictionary(numbering); }

    // The starting state: fixed codes with no uses, every phrase entry free in ascending order.
    void initDictionary(LruNumbering numbering);

    // Entry number of the first phrase (258 or 259) and of the last entry (4095 or 4096).
    uint16_t firstPhrase() const { return firstPhrase_; }
    uint16_t lastEntry() const { return lastEntry_; }
    bool freeListEmpty() const { return freeHead_ < 0; }
    int16_t freeHead() const { return freeHead_; }

    uint16_t left(uint16_t e) const { return entries_[e].left; }
    uint16_t right(uint16_t e) const { return entries_[e].right; }
    const Entry& entry(uint16_t e) const { return entries_[e]; }
    // The oldest unreferenced phrase (0 when the recency list is empty).
    uint16_t oldest() const { return static_cast<uint16_t>(entries_[0].link); }
    uint16_t newest() const { return entries_[0].prev; }

    // Removes and returns the first free entry; only while the free list is not empty.
    uint16_t takeFree() {
        uint16_t e = static_cast<uint16_t>(freeHead_);
        freeHead_ = entries_[e].link;
        return e;
    }

    // Takes back the oldest unreferenced phrase and leaves exactly it on the free list;
    // only while the free list is empty. Returns the entry taken back.
    uint16_t recycleOldest() {
        uint16_t e = oldest();
        unlink(e);
        releaseRef(entries_[e].left);
        releaseRef(entries_[e].right);
        entries_[e].link = freeHead_;
        freeHead_ = static_cast<int16_t>(e);
        return e;
    }

    // recycleOldest and takeFree in one, without passing through the free list: takes back the
    // oldest unreferenced phrase and returns its entry, which is then neither listed nor free.
    uint16_t takeOldest() {
        uint16_t e = oldest();
        unlink(e);
        releaseRef(entries_[e].left);
        releaseRef(entries_[e].right);
        return e;
    }

    // The end of definePhrase, for an entry g already taken by takeFree or takeOldest.
    void defineTaken(uint16_t g, uint16_t previous, uint16_t current) {
        setComponents(g, previous, current);
        addRef(previous);
        addRef(current);
        appendNewest(g);
    }

    // Joins the previous and the current entry into the next free entry, taking back the
    // oldest phrase first when none is free. Returns the new entry.
    uint16_t definePhrase(uint16_t previous, uint16_t current) {
        if (freeListEmpty()) recycleOldest();
        uint16_t g = takeFree();
        setComponents(g, previous, current);
        addRef(previous);
        addRef(current);
        appendNewest(g);
        return g;
    }

    void setComponents(uint16_t g, uint16_t left, uint16_t right) {
        entries_[g].left = left;
        entries_[g].right = right;
    }

    void addRef(uint16_t e) {
        Entry& x = entries_[e];
        if (x.link < 0) {
            --x.link;
        } else {
            unlink(e);
            x.link = -1;
        }
    }

    void releaseRef(uint16_t e) {
        Entry& x = entries_[e];
        if (x.link == -1)
            appendNewest(e);
        else
            ++x.link;
    }

    void appendNewest(uint16_t e) {
        uint16_t t = entries_[0].prev;
        entries_[e].link = 0;
        entries_[e].prev = t;
        entries_[t].link = static_cast<int16_t>(e);
        entries_[0].prev = e;
    }

private:
    void unlink(uint16_t e) {
        Entry& x = entries_[e];
        entries_[x.prev].link = x.link;
        entries_[static_cast<uint16_t>(x.link)].prev = x.prev;
    }

    std::array<Entry, kMaxEntries> entries_{};
    int16_t freeHead_ = kNoFree;
    uint16_t firstPhrase_ = 258;
    uint16_t lastEntry_ = 4095;
};

}  // namespace narvo
