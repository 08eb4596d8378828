// Where the bit streams get their bytes from and put them to. The bit streams move whole
// blocks through these interfaces; files, memory and test doubles implement them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace narvo {

class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Up to size bytes into data; 0 only at the end of the source. A failed read raises
    // Error rather than looking like the end.
    virtual size_t read(uint8_t* data, size_t size) = 0;
};

class ByteSink {
public:
    virtual ~ByteSink() = default;
    // Writes size bytes; returns how many were written (fewer means failure).
    virtual size_t write(const uint8_t* data, size_t size) = 0;
    // Replaces bytes already written at offset (the host text header's record length).
    // Everything buffered has been written before. A failure raises Error.
    virtual void rewrite(uint64_t offset, const uint8_t* data, size_t size) = 0;
};

// A source over bytes in memory.
class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    size_t read(uint8_t* data, size_t size) override {
        size_t n = std::min(size, bytes_.size() - offset_);
        std::copy_n(bytes_.data() + offset_, n, data);
        offset_ += n;
        return n;
    }

private:
    std::span<const uint8_t> bytes_;
    size_t offset_ = 0;
};

// A sink into a growing vector (tests and fuzzers).
class MemorySink final : public ByteSink {
public:
    size_t write(const uint8_t* data, size_t size) override {
        bytes.insert(bytes.end(), data, data + size);
        return size;
    }
    void rewrite(uint64_t offset, const uint8_t* data, size_t size) override {
        if (offset + size > bytes.size()) bytes.resize(offset + size);
        std::copy_n(data, size, bytes.begin() + static_cast<ptrdiff_t>(offset));
    }
    std::vector<uint8_t> bytes;
};

}  // namespace narvo
