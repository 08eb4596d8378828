// SPACK compression: header, greedy longest-match coding over the LRU dictionary with the
// match trie and look-ahead ring, the end code and the host padding. SpackEncoder is the
// resumable core, fed piece by piece; spackCompress the blocking adapter over a BitReader.
#pragma once

#include <cstdint>
#include <memory>

#include "common/codec_step.h"
#include "narvo/narvo.h"

namespace narvo {
struct CodingSettings;
class BitReader;
class BitWriter;

class SpackEncoder {
public:
    // Allocates everything a compression needs; start and encode allocate nothing.
    SpackEncoder();
    ~SpackEncoder();

    // A new compression with settings (kept, and raised to the longest line in host text
    // mode) into writer.
    void start(CodingSettings& settings, BitWriter& writer);
    // Takes bytes from in (moved forward) up to end; last says that nothing follows them. A
    // writer that is a queue gets output only while it has room for the next step. Once
    // ended, a partial last byte is still in the writer: its flush completes it.
    CodecStep encode(const uint8_t*& in, const uint8_t* end, bool last);
    // Once ended: the header bytes that the record length learned at the end changes.
    const HeaderPatch& patch() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The whole source, then the record length update of host text.
void spackCompress(CodingSettings& settings, BitReader& reader, BitWriter& writer);
}  // namespace narvo
