// Whether the text that host text mode reads through the PC code page tables looks like UTF-8:
// a ByteSource that passes another source's bytes on unchanged and watches them. Its answer is
// yes when every byte above 0x7F belongs to a well-formed UTF-8 sequence and there is at least
// one such sequence; the program then suggests -u. Runs of ASCII cost one test per 8 bytes,
// other bytes a table step each, and once a byte has ruled UTF-8 out the watch stops looking.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include "common/byte_stream.h"
#include "records/utf8.h"

namespace narvo {

// The decoder's transitions as a shift table: entry b holds, for every state s at bit 6 * s,
// 6 times the state that byte b leads to from s. A step is then one look-up that does not wait
// on the state, a shift and a mask.
constexpr std::array<uint64_t, 256> makeShiftTransitions() {
    std::array<uint64_t, 256> table{};
    for (unsigned b = 0; b < 256; ++b)
        for (unsigned state = 0; state < 9; ++state) {
            const uint64_t next =
                utf8::detail::kTransitions[state << 4 | utf8::detail::kByteClass[b]];
            table[b] |= (next * 6) << (6 * state);
        }
    return table;
}
inline constexpr std::array<uint64_t, 256> kShiftTransitions = makeShiftTransitions();
static_assert(utf8::kAccept == 0 && utf8::kReject == 1, "the shifts below assume these states");

class Utf8Watch final : public ByteSource {
public:
    explicit Utf8Watch(ByteSource& source) : source_(source) {}

    size_t read(uint8_t* data, size_t size) override {
        const size_t n = source_.read(data, size);
        if (state_ != kRejected) watch(data, n);
        return n;
    }

    // Everything read so far is UTF-8 with at least one sequence beyond ASCII, and no
    // sequence is left open at its end.
    bool looksLikeUtf8() const { return sequences_ && state_ == kBetween; }

private:
    static constexpr uint32_t kBetween = 6 * utf8::kAccept;
    static constexpr uint32_t kRejected = 6 * utf8::kReject;

    void watch(const uint8_t* data, size_t n) {
        uint32_t state = state_;
        size_t i = 0;
        // Eight bytes at a time: ASCII between characters is skipped, anything else stepped
        // through; a rejection stays, so it is looked for once per eight bytes.
        for (; n - i >= 8; i += 8) {
            uint64_t x;
            std::memcpy(&x, data + i, sizeof x);
            const bool high = (x & 0x8080808080808080u) != 0;
            if (!high && state == kBetween) continue;
            sequences_ = sequences_ || high;
            for (size_t q = 0; q < 8; ++q) state = step(state, data[i + q]);
            if (state == kRejected) break;
        }
        for (; i < n && state != kRejected; ++i) {
            sequences_ = sequences_ || data[i] >= 0x80;
            state = step(state, data[i]);
        }
        state_ = state;
    }

    static uint32_t step(uint32_t state, uint8_t b) {
        return static_cast<uint32_t>(kShiftTransitions[b] >> state) & 63;
    }

    ByteSource& source_;
    uint32_t state_ = kBetween;  // 6 times the decoder's state
    bool sequences_ = false;
};

}  // namespace narvo
