// Fuzzes the library's public entry points as another program calls them: narvo::convert over
// a buffer and over a reader that hands the input out in small pieces, the C interface's
// narvo_convert, narvo::examine, and in native and host binary mode a compression followed by
// its decompression. The first input byte chooses the options: bits 0-1 the mode (host text,
// host binary, native), bits 2-3 the direction (automatic, compress, decompress), bit 4 fixed
// records of 80 bytes. Only narvo::Error may end a call; the C interface and the streaming
// call must give the buffer call's bytes or its message, and native and variable host binary
// data must come back from a round trip as it was.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "narvo/narvo.h"
#include "narvo/narvo_c.h"

// Only the way a harness reports a finding; the calls themselves use the public headers alone.
#include "fuzz_support.h"

namespace {

using narvo::fuzz::Bytes;
using narvo::fuzz::expect;

// Hands out the input a few bytes at a time, as a slow pipe would.
class TrickleReader final : public narvo::Reader {
public:
    TrickleReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    size_t read(uint8_t* out, size_t wanted) override {
        size_t n = std::min({wanted, size_ - position_, size_t{7}});
        std::copy_n(data_ + position_, n, out);
        position_ += n;
        return n;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t position_ = 0;
};

// The bytes of a call, or its message.
struct Ending {
    Bytes bytes;
    std::string message;
    bool failed = false;
};

template <typename Call>
Ending ending(Call call) {
    Ending e;
    try {
        e.bytes = call();
    } catch (const narvo::Error& error) {
        e.failed = true;
        e.message = error.what();
    }
    return e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t control = data[0];
    ++data;
    --size;
    narvo::Options options;
    options.mode = static_cast<narvo::Mode>((control & 3) % 3);
    options.direction = static_cast<narvo::Direction>(((control >> 2) & 3) % 3);
    options.fixedRecordLength = (control & 16) != 0 ? 80 : 0;

    const Ending buffer = ending([&] { return narvo::convert(data, size, options).bytes; });
    const Ending streamed = ending([&] {
        Bytes out;
        TrickleReader reader(data, size);
        narvo::BufferWriter writer(out);
        narvo::convert(reader, writer, options);
        return out;
    });
    expect(buffer.failed == streamed.failed && buffer.message == streamed.message,
           "the streaming call ended otherwise than the buffer call");
    if (!buffer.failed) expect(buffer.bytes == streamed.bytes, "streaming gave other bytes");

    if (options.direction == narvo::Direction::automatic) {
        narvo_options c;
        narvo_options_init(&c);
        c.mode = static_cast<int>(control & 3) % 3;
        c.fixed_record_length = options.fixedRecordLength;
        unsigned char* out = nullptr;
        size_t outSize = 0;
        int direction = 0;
        int status = narvo_convert(data, size, &c, &out, &outSize, &direction);
        expect((status == 0) == !buffer.failed, "the C interface ended otherwise");
        if (status == 0) {
            expect(Bytes(out, out + outSize) == buffer.bytes, "the C interface gave other bytes");
            narvo_free(out);
        } else {
            expect(buffer.message == narvo_last_error(), "the C interface gave another message");
        }
    }

    if (options.mode != narvo::Mode::hostText && options.fixedRecordLength == 0) {
        narvo::Options plain = options;
        plain.direction = narvo::Direction::compress;
        const Bytes packed = narvo::compress(data, size, plain).bytes;
        const Ending restored = ending([&] { return narvo::decompress(packed, plain).bytes; });
        expect(!restored.failed, "a fresh compression did not decompress");
        expect(restored.bytes == Bytes(data, data + size), "the round trip changed the data");
    }

    try {
        narvo::examine(data, size);
        expect(size >= 12, "examine took a header shorter than 12 bytes");
    } catch (const narvo::Error&) {
        expect(size < 12, "examine refused a whole header");
    }
    return 0;
}
