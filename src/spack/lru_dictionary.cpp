// The dictionaries' starting states; every other operation is inline in the header.
#include "spack/lru_dictionary.h"

namespace narvo {

void LruDictionary::initDictionary(LruNumbering numbering) {
    const bool compressor = numbering == LruNumbering::compressor;
    firstPhrase_ = compressor ? 259 : 258;
    lastEntry_ = compressor ? 4096 : 4095;
    entries_.fill(Entry{kNoComponent, kNoComponent, 0, 0});
    for (uint32_t e = 258; e <= lastEntry_; ++e) entries_[e].link = static_cast<int16_t>(e + 1);
    entries_[lastEntry_].link = kNoFree;
    entries_[0].link = 0;
    entries_[0].prev = 0;
    // Fixed codes: never listed, no uses yet. The compressor's entry 258 is the code 257.
    for (uint32_t e = 1; e < firstPhrase_; ++e) entries_[e].link = -1;
    freeHead_ = static_cast<int16_t>(firstPhrase_);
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
