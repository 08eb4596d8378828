// The bit streams that compressor and decompressors share, most significant bit first, kept
// here since every codec uses them:
// - CodeCursor reads 12-bit codes straight from the caller's input spans, one span after the
//   other: a code cut by the end of a span waits in its carry (a byte, or half of one) for the
//   next, and running out of input is a result, not a failure. The resumable decoders read
//   their codes through it.
// - BitReader is the block pump over a ByteSource, for the blocking adapters and the header
//   check: it moves the data in blocks of the build's buffer size and counts what it hands out.
// - BitWriter is the only writer of a coding's output. It either empties its blocks into a
//   ByteSink as they fill (the program, the Writer calls) or, as a queue, keeps them until the
//   caller of a resumable coder takes them (queue()/take()).
// All take whole bytes at once whenever the stream is byte-aligned.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "common/build_settings.h"
#include "common/byte_stream.h"

namespace narvo {

// 12-bit codes from input that arrives in pieces. After the header the codes start on a byte,
// so a code is either the next byte and the high half of the one after it (aligned), or the
// low half of the byte taken last and the next byte.
class CodeCursor {
public:
    // The span to read from next; the carry stays.
    void present(const uint8_t* data, const uint8_t* end) {
        p = data;
        end_ = end;
    }
    // Byte-aligned with nothing carried: the fast paths may read whole threes from p.
    bool aligned() const { return !half_ && !held_; }
    size_t left() const { return static_cast<size_t>(end_ - p); }
    // The next code; false when the span ends first (what it held is carried).
    bool next(uint16_t& code) {
        if (half_) {
            if (p == end_) return false;
            code = static_cast<uint16_t>(nibble_ << 8 | *p++);
            half_ = false;
            return true;
        }
        if (held_) {
            if (p == end_) return false;
            code = static_cast<uint16_t>(heldByte_ << 4 | *p >> 4);
            nibble_ = *p++ & 0x0F;
            held_ = false;
            half_ = true;
            return true;
        }
        if (end_ - p >= 2) {
            code = static_cast<uint16_t>(p[0] << 4 | p[1] >> 4);
            nibble_ = p[1] & 0x0F;
            p += 2;
            half_ = true;
            return true;
        }
        if (p != end_) {
            heldByte_ = *p++;
            held_ = true;
        }
        return false;
    }
    // Aligned, after whole threes taken by a fast path: the code in the next two bytes.
    void skipAlignedCode() {
        nibble_ = p[1] & 0x0F;
        p += 2;
        half_ = true;
    }
    void clear() { half_ = held_ = false; }

    const uint8_t* p = nullptr;  // the next byte of the span

private:
    const uint8_t* end_ = nullptr;
    bool half_ = false;  // the low half of the byte before p begins the next code
    bool held_ = false;  // heldByte_ is the first byte of the next code
    uint8_t nibble_ = 0;
    uint8_t heldByte_ = 0;
};

class BitReader {
public:
    BitReader(ByteSource& source, std::string_view sourceName,
              uint32_t bufferSize = kMaxStreamBufferSize);

    // Reads n (1..16) bits into value; false when the source ends before the n-th bit.
    bool readBits(unsigned n, uint16_t& value) {
        if (n == 8 && bitMask_ == 1) {
            if (!fetchByte()) return false;
            value = currentByte_;
            return true;
        }
        return readBitsSlow(n, value);
    }
    // As readBits, but the end of the source is fatal ("Input File ... Incomplete").
    void readBitsStrict(unsigned n, uint16_t& value) {
        if (!readBits(n, value)) failIncomplete();
    }
    // One 12-bit code, strictly.
    uint16_t readCode() {
        if (bitMask_ == 1) {  // byte-aligned: a whole byte and the high half of the next
            if (fetchByte()) {
                uint16_t high = currentByte_;
                if (fetchByte()) {
                    bitMask_ = 0x10;
                    return static_cast<uint16_t>((high << 4) | (currentByte_ >> 4));
                }
            }
            failIncomplete();
        }
        if (bitMask_ == 0x10) {  // the low half of the current byte and a whole byte
            uint16_t high = currentByte_ & 0x0F;
            if (!fetchByte()) failIncomplete();
            bitMask_ = 1;
            return static_cast<uint16_t>((high << 8) | currentByte_);
        }
        uint16_t value = 0;
        readBitsStrict(12, value);
        return value;
    }
    // The whole bytes still buffered, refilling an empty buffer first; empty at the end of
    // the source, and always empty while bits of a byte are pending. Taking them with
    // consumeBytes counts them as readBits would: the byte-oriented symbol source reads
    // whole runs this way.
    std::span<const uint8_t> bufferedBytes() {
        if (bitMask_ != 1 || (position_ == fill_ && !refill())) return {};
        return {buffer_.data() + position_, fill_ - position_};
    }
    // The two 12-bit codes that three whole bytes of the stream hold, most significant bit
    // first: the decoders take them straight from bufferedBytes this way.
    static void codesOfThree(const uint8_t* three, uint16_t& first, uint16_t& second) {
        first = static_cast<uint16_t>(three[0] << 4 | three[1] >> 4);
        second = static_cast<uint16_t>((three[1] & 0x0F) << 8 | three[2]);
    }
    // Takes n (at most the size of the last bufferedBytes) of the buffered bytes.
    void consumeBytes(uint32_t n) {
        position_ += n;
        byteCount_ += n;
    }
    uint64_t byteCount() const { return byteCount_; }
    const std::string& sourceName() const { return sourceName_; }

private:
    bool fetchByte() {
        if (position_ == fill_ && !refill()) return false;
        ++byteCount_;
        currentByte_ = buffer_[position_++];
        return true;
    }
    bool refill();
    bool readBitsSlow(unsigned n, uint16_t& value);
    [[noreturn]] void failIncomplete() const;

    ByteSource& source_;
    std::string sourceName_;
    uint32_t bufferSize_;
    uint32_t fill_ = 0;
    uint32_t position_ = 0;
    uint8_t currentByte_ = 0;
    uint16_t bitMask_ = 1;  // mask of the bit read last; 1 means the current byte is used up
    uint64_t byteCount_ = 0;
    std::array<uint8_t, kMaxStreamBufferSize> buffer_;
};

class BitWriter {
public:
    // The most bytes a queue holds: the coders add output to it only while it has room for
    // what their next unit of work can produce.
    static constexpr uint32_t kQueueCapacity = 131072;

    // sink null: no output is produced, but bytes are still completed and counted.
    explicit BitWriter(ByteSink* sink, uint32_t bufferSize = kMaxStreamBufferSize);
    // A writer that keeps its output until it is taken.
    static BitWriter queue() {
        BitWriter writer(nullptr);
        writer.queue_ = true;
        writer.bufferSize_ = kQueueCapacity;
        return writer;
    }

    // A queue's whole bytes not yet taken, and the taking of n of them; a queue emptied
    // starts again at its front.
    std::span<const uint8_t> queued() const {
        return {buffer_.data() + taken_, position_ - taken_};
    }
    void take(size_t n) {
        taken_ += static_cast<uint32_t>(n);
        if (taken_ == position_) taken_ = position_ = 0;
    }
    // Whether n more bytes fit without emptying the buffer: always for a writer with a sink,
    // for a queue while it has that room.
    bool hasRoom(uint32_t n) const { return !queue_ || bufferSize_ - position_ > n; }
    bool isQueue() const { return queue_; }
    // Back to the state of a new writer (a queue stays a queue).
    void restart() {
        position_ = taken_ = 0;
        currentByte_ = 0;
        bitMask_ = 0x80;
        byteCount_ = 0;
    }

    // Appends the low n (1..16) bits of value; false when emptying a full buffer failed.
    bool writeBits(unsigned n, uint16_t value) {
        if (n == 8 && bitMask_ == 0x80) {
            currentByte_ = static_cast<uint8_t>(value);
            return putByte();
        }
        if (n == 12) {
            if (bitMask_ == 0x80) {
                currentByte_ = static_cast<uint8_t>(value >> 4);
                if (!putByte()) return false;
                currentByte_ = static_cast<uint8_t>((value & 0x0F) << 4);
                bitMask_ = 0x08;
                return true;
            }
            if (bitMask_ == 0x08) {
                currentByte_ |= static_cast<uint8_t>((value >> 8) & 0x0F);
                bitMask_ = 0x80;
                if (!putByte()) return false;
                currentByte_ = static_cast<uint8_t>(value);
                return putByte();
            }
        }
        return writeBitsSlow(n, value);
    }
    // As writeBits, but a failure is fatal ("Error 1 Writing Temporary File").
    void writeBitsStrict(unsigned n, uint16_t value) {
        if (!writeBits(n, value)) failWrite();
    }
    // The n bytes at data, as n 8-bit writes would put them: the same bytes, counts and
    // block writes, and false as soon as emptying a full buffer failed. Byte-aligned, the
    // bytes are copied in runs up to the end of the buffer.
    bool writeBytes(const uint8_t* data, size_t n) {
        if (bitMask_ != 0x80) return writeBytesUnaligned(data, n);
        while (n > 0) {
            const size_t room = bufferSize_ - position_;
            const size_t run = n < room ? n : room;
            std::memcpy(buffer_.data() + position_, data, run);
            position_ += static_cast<uint32_t>(run);
            byteCount_ += run;
            data += run;
            n -= run;
            if (position_ == bufferSize_ && !drain()) return false;
        }
        return true;
    }
    // As writeBytes, but a failure is fatal ("Error 1 Writing Temporary File").
    void writeBytesStrict(const uint8_t* data, size_t n) {
        if (!writeBytes(data, n)) failWrite();
    }
    // Completes a partial last byte with zero bits.
    bool completeByte() {
        if (bitMask_ == 0x80) return true;
        bitMask_ = 0x80;
        return putByte();
    }
    // Completes a partial last byte with zero bits and writes out the buffer (a queue keeps it).
    bool flush();
    bool isByteAligned() const { return bitMask_ == 0x80; }
    uint64_t byteCount() const { return byteCount_; }
    ByteSink* sink() const { return sink_; }

private:
    bool putByte() {
        ++byteCount_;
        buffer_[position_++] = currentByte_;
        currentByte_ = 0;
        return position_ != bufferSize_ || drain();
    }
    bool drain();
    bool writeBitsSlow(unsigned n, uint16_t value);
    bool writeBytesUnaligned(const uint8_t* data, size_t n);
    [[noreturn]] static void failWrite();

    ByteSink* sink_;
    uint32_t bufferSize_;
    uint32_t position_ = 0;
    uint32_t taken_ = 0;  // a queue's bytes already taken
    bool queue_ = false;
    uint8_t currentByte_ = 0;
    uint16_t bitMask_ = 0x80;  // bit to fill next; 0x80 means byte-aligned
    uint64_t byteCount_ = 0;
    std::array<uint8_t, kQueueCapacity> buffer_;
};

static_assert(BitWriter::kQueueCapacity >= kMaxStreamBufferSize);

}  // namespace narvo
