// Fuzzes the resumable coder against the whole-buffer call: the input is fed in pieces and the
// output drained through space whose sizes are drawn from the input (0 allowed, never twice in
// a row, so that every step can make progress), and the bytes (the header patch applied) must
// be those of narvo::convert, or the failure its message. The first input byte chooses the
// options: bits 0-1 the mode (host text, host binary, native), bits 2-3 the direction
// (automatic, compress, decompress), bit 4 fixed records of 80 bytes, bit 5 UTF-8 text (-u);
// the second byte seeds the piece sizes. One coder per choice of options lives across inputs
// and is reset before each, so that state a reset leaves behind shows as a difference.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "narvo/narvo.h"

// Only the way a harness reports a finding; the calls themselves use the public header alone.
#include "fuzz_support.h"

namespace {

using narvo::fuzz::Bytes;
using narvo::fuzz::expect;

// Piece sizes from a small generator seeded by the input: mostly small, sometimes large.
class Sizes {
public:
    explicit Sizes(uint32_t seed) : state_(seed * 2654435761u + 1) {}
    size_t next() {
        state_ = state_ * 1103515245u + 12345u;
        const uint32_t r = state_ >> 8;
        size_t n = (r & 3) == 0 ? r % 5000 : r % 17;
        if (n == 0 && lastZero_) n = 1;
        lastZero_ = n == 0;
        return n;
    }

private:
    uint32_t state_;
    bool lastZero_ = false;
};

struct Ending {
    Bytes bytes;
    std::string message;
    bool failed = false;
};

Ending stepped(narvo::Coder& coder, const uint8_t* data, size_t size, uint32_t seed) {
    Sizes sizes(seed);
    Ending e;
    narvo::InBuffer in{data, 0, 0};
    std::vector<uint8_t> room(5000);
    unsigned idle = 0;
    try {
        for (;;) {
            if (in.pos == in.size) in.size = std::min(size, in.size + sizes.next());
            narvo::OutBuffer out{room.data(), sizes.next(), 0};
            const size_t before = in.pos;
            const narvo::Status status = coder.step(in, out, in.size == size);
            e.bytes.insert(e.bytes.end(), room.begin(), room.begin() + out.pos);
            if (status == narvo::Status::done) break;
            expect(status != narvo::Status::needsInput || in.pos == in.size,
                   "needs input with input left");
            idle = out.pos == 0 && in.pos == before ? idle + 1 : 0;
            expect(idle < 8, "no progress");
        }
        const narvo::HeaderPatch& patch = coder.headerPatch();
        expect(patch.offset + patch.size <= e.bytes.size(), "patch outside the output");
        std::copy_n(patch.bytes.begin(), patch.size,
                    e.bytes.begin() + static_cast<std::ptrdiff_t>(patch.offset));
    } catch (const narvo::Error& error) {
        e.failed = true;
        e.message = error.what();
    }
    return e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint8_t control = data[0];
    narvo::Options options;
    const narvo::Mode modes[] = {narvo::Mode::hostText, narvo::Mode::hostBinary,
                                 narvo::Mode::native, narvo::Mode::native};
    const narvo::Direction directions[] = {narvo::Direction::automatic, narvo::Direction::compress,
                                           narvo::Direction::decompress,
                                           narvo::Direction::decompress};
    options.mode = modes[control & 3];
    options.direction = directions[(control >> 2) & 3];
    if (control & 0x10) options.fixedRecordLength = 80;
    options.unicode = (control & 0x20) != 0 && options.mode == narvo::Mode::hostText;
    const uint8_t* input = data + 2;
    const size_t inputSize = size - 2;

    Ending whole;
    try {
        whole.bytes = narvo::convert(input, inputSize, options).bytes;
    } catch (const narvo::Error& error) {
        whole.failed = true;
        whole.message = error.what();
    }

    // One coder per choice of options, reused through reset.
    static std::array<std::unique_ptr<narvo::Coder>, 64> coders;
    std::unique_ptr<narvo::Coder>& coder = coders[control & 0x3F];
    if (!coder) coder = std::make_unique<narvo::Coder>(options);
    coder->reset();
    const Ending split = stepped(*coder, input, inputSize, data[1]);
    expect(split.failed == whole.failed, "the coder and the buffer call disagree on failing");
    expect(split.message == whole.message, "the coder fails with another message");
    if (!whole.failed) expect(split.bytes == whole.bytes, "the coder gives other bytes");

    // Before a failure, the same bytes however the input and output were cut.
    if (split.failed) {
        narvo::Coder fresh(options);
        const Ending again = stepped(fresh, input, inputSize, data[1] + 1u);
        expect(again.failed && again.message == split.message, "a failure depends on the cut");
        expect(again.bytes == split.bytes, "the bytes before a failure depend on the cut");
    }
    return 0;
}
