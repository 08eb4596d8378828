// The SPACK phrase dictionary: 4096 codes, the fixed codes 0..257 and 3838 phrase codes, each
// phrase the join of two earlier codes; when every phrase code is in use the phrase that has
// gone longest without being part of another is taken back. The compressor and the
// decompressor keep one each and drive it through the same operations, code for code: the
// compressor an LruDictionary, the decompressor a QueuedLruDictionary (below), which behaves
// the same and is laid out for decoding.
//
// LruDictionary: one flat table of 8-byte entries. The recency list (a circular list headed by
// entry 0), the free list and the use counts all share the link field, so no operation
// searches. An entry's number is its code + 1, which leaves entry 0 free to mean "no entry" in
// the compressor's trie.
#pragma once

#include <array>
#include <cstdint>

namespace narvo {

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

    // Entry numbers of the first phrase (the code 258) and of the last entry (the code 4095).
    static constexpr uint16_t kFirstPhrase = 259;
    static constexpr uint16_t kLastEntry = 4096;

    LruDictionary() { initDictionary(); }

    // The starting state: fixed codes with no uses, every phrase entry free in ascending order.
    void initDictionary();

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
};

// The decompressor's dictionary: LruDictionary's behaviour with the code as the entry number,
// laid out for decoding, where every code takes back a phrase and the phrase taken is the coldest
// one.
//
// The recency list is a queue of listings instead of a linked list. Each time a phrase becomes
// unreferenced (defined, or its last use released) it is listed at the tail; a use does not
// unlink it, it only makes that listing stale. Taking back the oldest phrase pops listings
// from the head until one is still current, which is exactly one whose phrase is unreferenced:
// a phrase's uses come from phrases defined after it was listed, and it is released only when
// they are taken back, so by the time it is listed again the head has passed its stale
// listings. So a use is one increment, a release one decrement and an unconditional write, and
// no operation touches a neighbour's entry.
//
// The free entries are listed first, in ascending order, with entry 0 as both components:
// taking back the oldest phrase hands them out before any phrase, as taking a free one would.
// Entry 0 counts their uses, so it is never unreferenced.
//
// The queue never holds more than kQueueSlots listings. At most kPhraseCount listings are
// current at a time, and each take-back pops the first current one; so a listing is gone by
// the kPhraseCount-th take-back after it was made. The free entries are kPhraseCount listings,
// and every code lists at most 3 (the new phrase and two released components): at most
// 4 * kPhraseCount + 3 listings at once.
//
// The queue's ends, which every operation moves, are an Ends value that the caller holds
// while it runs a stretch of operations, so that they can stay in registers, and gives back
// with setEnds.
class QueuedLruDictionary {
public:
    static constexpr uint32_t kEntries = 4096;
    static constexpr uint32_t kFirstPhrase = 258;
    static constexpr uint32_t kQueueSlots = 32768;
    static constexpr uint32_t kQueueMask = kQueueSlots - 1;
    static_assert(4 * LruDictionary::kPhraseCount + 3 < kQueueSlots);
    static_assert(kEntries - kFirstPhrase == LruDictionary::kPhraseCount);

    struct Ends {
        uint32_t head;  // listings made and removed, counted modulo 2^32
        uint32_t tail;  // listings made
    };

    QueuedLruDictionary() { initDictionary(); }

    // The starting state: fixed codes with no uses, every phrase entry free.
    void initDictionary();

    Ends ends() const { return ends_; }
    void setEnds(const Ends& ends) { ends_ = ends; }

    // The components of a phrase entry.
    uint16_t left(uint16_t e) const { return entries_[e % kEntries].components.left; }
    uint16_t right(uint16_t e) const { return entries_[e % kEntries].components.right; }

    // Takes back the oldest unreferenced phrase, or the lowest free entry while there is one,
    // and returns its entry, which is then neither listed nor free; 0 when there is none.
    uint16_t takeOldest(Ends& ends) {
        uint16_t e;
        for (;; ++ends.head) {
            if (ends.head == ends.tail) [[unlikely]]
                return 0;
            e = queue_[ends.head & kQueueMask];
            if (entries_[e % kEntries].uses == 0) break;
        }
        ++ends.head;
        const Components x = entries_[e % kEntries].components;
        releaseRef(ends, x.left);
        releaseRef(ends, x.right);
        return e;
    }

    // The entry listed ahead slots after the head: likely to be taken back soon.
    uint16_t upcoming(const Ends& ends, uint32_t ahead) const {
        return static_cast<uint16_t>(queue_[(ends.head + ahead) & kQueueMask] % kEntries);
    }
    void prefetch(uint16_t e) const { __builtin_prefetch(&entries_[e % kEntries]); }

    // Defines an entry g already taken by takeOldest as the join of previous and current.
    void defineTaken(Ends& ends, uint16_t g, uint16_t previous, uint16_t current) {
        entries_[g % kEntries].components = {previous, current};
        addRef(previous);
        addRef(current);
        list(ends, g, 1);
    }

    // The same operations on the dictionary's own ends.
    uint16_t takeOldest() { return takeOldest(ends_); }
    void defineTaken(uint16_t g, uint16_t previous, uint16_t current) {
        defineTaken(ends_, g, previous, current);
    }

private:
    struct Components {
        uint16_t left;
        uint16_t right;
    };
    void addRef(uint16_t e) { ++entries_[e % kEntries].uses; }

    // A released entry is listed whether or not its count falls to 0, and the listing kept
    // (the tail advanced) only if it does.
    void releaseRef(Ends& ends, uint16_t e) {
        const uint32_t uses = --entries_[e % kEntries].uses;
        list(ends, e, uses == 0 ? 1 : 0);
    }

    void list(Ends& ends, uint16_t e, uint32_t keep) {
        queue_[ends.tail & kQueueMask] = e;
        ends.tail += keep;
    }

    // An entry's components and uses share a cache line: taking a phrase back reads both.
    // The uses are those by phrases; the fixed codes count one more, so that they are never
    // unreferenced and never listed.
    struct Entry {
        Components components;
        uint32_t uses;
    };
    std::array<Entry, kEntries> entries_{};
    std::array<uint16_t, kQueueSlots> queue_{};
    Ends ends_{};
};

}  // namespace narvo
