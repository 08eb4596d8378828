// What one call of a resumable codec did, and so what its caller does next; the gathering of a
// header that arrives in pieces; and the loop that feeds a codec from a BitReader, which the
// blocking adapters (spackCompress, spackDecompress, decodePack) are.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "common/bit_stream.h"

namespace narvo {

enum class CodecStep {
    needsInput,  // every byte given was taken; more input, or the news that it has ended
    drain,       // output waits in the queue: take it before calling again
    ended        // the coding is complete; its output is all in the writer
};

// A header of up to 12 bytes taken from pieces of input.
class HeaderGather {
public:
    void clear() { held_ = 0; }
    // Takes what is missing of size bytes from in; true once they are all held or the input
    // has ended (last) before them.
    bool gather(const uint8_t*& in, const uint8_t* end, uint32_t size, bool last) {
        const uint32_t n =
            static_cast<uint32_t>(std::min<size_t>(size - held_, static_cast<size_t>(end - in)));
        std::copy_n(in, n, bytes_.begin() + held_);
        in += n;
        held_ += n;
        return held_ == size || last;
    }
    std::span<const uint8_t> bytes() const { return {bytes_.data(), held_}; }

private:
    std::array<uint8_t, 12> bytes_{};
    uint32_t held_ = 0;
};

// Feeds codec(in, end, last) the reader's blocks until it has ended. Once the reader has
// given the end of its source it is not asked again.
template <typename Codec>
void feedUntilEnded(BitReader& reader, Codec&& codec) {
    bool ended = false;
    for (;;) {
        const std::span<const uint8_t> run =
            ended ? std::span<const uint8_t>{} : reader.bufferedBytes();
        ended = run.empty();
        const uint8_t* p = run.data();
        const CodecStep step = codec(p, p + run.size(), ended);
        reader.consumeBytes(static_cast<uint32_t>(p - run.data()));
        if (step == CodecStep::ended) return;
    }
}

}  // namespace narvo
