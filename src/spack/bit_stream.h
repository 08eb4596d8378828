// BitReader and BitWriter: the only reader of the source and the only writer of the output
// during coding. Both work most significant bit first, move the data in blocks of the build's
// buffer size, count the bytes they consume or produce, and take whole bytes at once whenever
// the stream is byte-aligned.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "common/build_settings.h"
#include "common/byte_stream.h"

namespace narvo {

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
    // sink null: no output is produced, but bytes are still completed and counted.
    explicit BitWriter(ByteSink* sink, uint32_t bufferSize = kMaxStreamBufferSize);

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
    // Completes a partial last byte with zero bits and writes out the buffer.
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
    uint8_t currentByte_ = 0;
    uint16_t bitMask_ = 0x80;  // bit to fill next; 0x80 means byte-aligned
    uint64_t byteCount_ = 0;
    std::array<uint8_t, kMaxStreamBufferSize> buffer_;
};

}  // namespace narvo
