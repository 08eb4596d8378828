// Whether the text that host text mode reads through the PC code page tables looks like UTF-8:
// a ByteSource that passes another source's bytes on unchanged and watches them. Its answer is
// yes when every byte above 0x7F belongs to a well-formed UTF-8 sequence and there is at least
// one such sequence; the program then suggests -u. Runs of ASCII cost one test per 8 bytes,
// and once a byte has ruled UTF-8 out the watch stops looking.
#pragma once

#include <cstdint>
#include <cstring>

#include "common/byte_stream.h"
#include "records/utf8.h"

namespace narvo {

class Utf8Watch final : public ByteSource {
public:
    explicit Utf8Watch(ByteSource& source) : source_(source) {}

    size_t read(uint8_t* data, size_t size) override {
        const size_t n = source_.read(data, size);
        if (state_ != utf8::kReject) watch(data, n);
        return n;
    }

    // Everything read so far is UTF-8 with at least one sequence beyond ASCII, and no
    // sequence is left open at its end.
    bool looksLikeUtf8() const { return sequences_ && state_ == utf8::kAccept; }

private:
    void watch(const uint8_t* data, size_t n) {
        size_t i = 0;
        while (i < n) {
            if (state_ == utf8::kAccept) {
                // Skip ASCII eight bytes at a time.
                while (n - i >= 8) {
                    uint64_t x;
                    std::memcpy(&x, data + i, sizeof x);
                    if ((x & 0x8080808080808080u) != 0) break;
                    i += 8;
                }
                while (i < n && data[i] < 0x80) ++i;
                if (i == n) return;
                sequences_ = true;
            }
            uint32_t scalar = 0;
            state_ = utf8::step(state_, data[i++], scalar);
            if (state_ == utf8::kReject) return;
        }
    }

    ByteSource& source_;
    uint8_t state_ = utf8::kAccept;
    bool sequences_ = false;
};

}  // namespace narvo
