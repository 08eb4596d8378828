// The slow paths of the bit streams: bit-by-bit reading and writing, block transfers.
#include "common/bit_stream.h"

#include <algorithm>

#include "common/fatal.h"

namespace narvo {

// The lower clamp keeps refill from asking for zero bytes, whose zero result would pass for the
// end of the source; the upper one keeps it inside buffer_.
BitReader::BitReader(ByteSource& source, std::string_view sourceName, uint32_t bufferSize)
    : source_(source),
      sourceName_(sourceName),
      bufferSize_(std::clamp<uint32_t>(bufferSize, 1, kMaxStreamBufferSize)) {}

bool BitReader::refill() {
    position_ = 0;
    fill_ = static_cast<uint32_t>(source_.read(buffer_.data(), bufferSize_));
    return fill_ != 0;
}

// From a byte boundary, 12 bits take one whole byte and then four single bits, leaving bitMask_ at
// 0x10, the half-byte state readCode handles. On false, value is untouched but the bits already
// read stay consumed.
bool BitReader::readBitsSlow(unsigned n, uint16_t& value) {
    uint32_t v = 0;
    while (n > 0) {
        if (n >= 8 && bitMask_ == 1) {
            if (!fetchByte()) return false;
            v = (v << 8) | currentByte_;
            n -= 8;
        } else {
            if (bitMask_ == 1) {
                if (!fetchByte()) return false;
                bitMask_ = 0x80;
            } else {
                bitMask_ >>= 1;
            }
            v = (v << 1) | ((currentByte_ & bitMask_) != 0 ? 1u : 0u);
            --n;
        }
    }
    value = static_cast<uint16_t>(v);
    return true;
}

void BitReader::failIncomplete() const {
    raiseFatal(formatNamed("Input File \"%s\" Incomplete", sourceName_));
}

BitWriter::BitWriter(ByteSink* sink, uint32_t bufferSize)
    : sink_(sink), bufferSize_(std::clamp<uint32_t>(bufferSize, 1, kMaxStreamBufferSize)) {}

bool BitWriter::drain() {
    // The coders keep a queue from filling; reaching its end would mean a wrong bound.
    if (queue_) raiseFatal("Unexpected Internal Error");
    uint32_t count = position_;
    // Reset before the write, so a block that fails is not kept for another try.
    position_ = 0;
    return sink_ == nullptr || sink_->write(buffer_.data(), count) == count;
}

// Ten bits of 0x2AB from a byte boundary store 0xAA (value >> 2), then set the top two bits of the
// next byte, leaving bitMask_ at 0x20.
bool BitWriter::writeBitsSlow(unsigned n, uint16_t value) {
    while (n > 0) {
        if (n >= 8 && bitMask_ == 0x80) {
            currentByte_ = static_cast<uint8_t>(value >> (n - 8));
            if (!putByte()) return false;
            n -= 8;
        } else {
            if ((value >> (n - 1)) & 1u) currentByte_ |= static_cast<uint8_t>(bitMask_);
            if (bitMask_ == 1) {
                if (!putByte()) return false;
                bitMask_ = 0x80;
            } else {
                bitMask_ >>= 1;
            }
            --n;
        }
    }
    return true;
}

// Eight bits bring bitMask_ back to where it was, so each byte straddles two output bytes
// throughout the run.
bool BitWriter::writeBytesUnaligned(const uint8_t* data, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (!writeBits(8, data[i])) return false;
    return true;
}

bool BitWriter::flush() {
    if (!completeByte()) return false;
    // Returns before position_ is reset, since queued and take still need it to find the bytes.
    if (queue_) return true;
    uint32_t count = position_;
    position_ = 0;
    return count == 0 || sink_ == nullptr || sink_->write(buffer_.data(), count) == count;
}

void BitWriter::failWrite() { raiseFatal("Error 1 Writing Temporary File"); }

}  // namespace narvo
