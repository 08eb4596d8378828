// The dictionaries' starting states; every other operation is inline in the header.
#include "spack/lru_dictionary.h"

namespace narvo {

void LruDictionary::initDictionary() {
    entries_.fill(Entry{kNoComponent, kNoComponent, 0, 0});
    for (uint32_t e = kFirstPhrase; e <= kLastEntry; ++e)
        entries_[e].link = static_cast<int16_t>(e + 1);
    entries_[kLastEntry].link = kNoFree;
    entries_[0].link = 0;
    entries_[0].prev = 0;
    // Fixed codes: never listed, no uses yet. Entry 258 is the code 257.
    for (uint32_t e = 1; e < kFirstPhrase; ++e) entries_[e].link = -1;
    freeHead_ = static_cast<int16_t>(kFirstPhrase);
}

void QueuedLruDictionary::initDictionary() {
    queue_.fill(0);
    ends_ = Ends{0, 0};
    // Entry 0 is both components of every free entry: one use each, and one more.
    for (Entry& entry : entries_) entry.components = Components{0, 0};
    entries_[0].uses = 1 + 2 * LruDictionary::kPhraseCount;
    for (uint32_t e = 1; e < kFirstPhrase; ++e) entries_[e].uses = 1;
    for (uint32_t e = kFirstPhrase; e < kEntries; ++e) {
        entries_[e].uses = 0;
        list(ends_, static_cast<uint16_t>(e), 1);
    }
}

}  // namespace narvo
