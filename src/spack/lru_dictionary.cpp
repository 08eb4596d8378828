// The dictionary's starting state; every other operation is inline in the header.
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

}  // namespace narvo
