// Test-only writer of host PACK files, which the program itself only reads: a builder that
// lays a list of 12-bit codes into a PACK file, and a greedy encoder that mirrors the
// decoder's dictionary (blank runs, recency list, recycling of the oldest entry) so that real
// compressed streams can be produced for round trips and for the benchmark.
#pragma once

#include <cstdint>
#include <vector>

#include "common/symbol.h"

namespace narvo::test {

inline constexpr uint16_t kPackFirstEntry = 258;
inline constexpr uint16_t kPackTableSize = 4096;

struct PackLayout {
    bool variableRecords = true;
    uint32_t recordLength = 256;  // from 65536 on it goes to the long record length field
    bool endCode = true;          // append the end code
    bool pad = true;              // pad with blanks to whole 1024-byte blocks
};

// The 12-byte host header with Version Label Flag 2 (VM form).
inline std::vector<uint8_t> packHeader(const PackLayout& layout) {
    std::vector<uint8_t> bytes(12, 0);
    bytes[0] = 2;
    bytes[1] = layout.variableRecords ? 1 : 0;
    if (layout.recordLength < 65536) {
        bytes[2] = static_cast<uint8_t>(layout.recordLength >> 8);
        bytes[3] = static_cast<uint8_t>(layout.recordLength);
    } else {
        for (int i = 0; i < 4; ++i)
            bytes[8 + i] = static_cast<uint8_t>(layout.recordLength >> (24 - 8 * i));
    }
    return bytes;
}

// Header, the codes most significant bit first, the end code, zero bits to a byte boundary,
// then blanks (0x20) up to a multiple of 1024 bytes.
inline std::vector<uint8_t> packFile(const std::vector<uint16_t>& codes,
                                     const PackLayout& layout = {}) {
    std::vector<uint8_t> bytes = packHeader(layout);
    uint32_t bits = 0;
    unsigned pending = 0;
    auto put = [&](uint16_t code) {
        bits = (bits << 12) | (code & 0x0FFFu);
        pending += 12;
        while (pending >= 8) {
            pending -= 8;
            bytes.push_back(static_cast<uint8_t>(bits >> pending));
        }
        bits &= (1u << pending) - 1;
    };
    for (uint16_t code : codes) put(code);
    if (layout.endCode) put(0);
    if (pending > 0) bytes.push_back(static_cast<uint8_t>(bits << (8 - pending)));
    if (layout.pad)
        while (bytes.size() % 1024 != 0) bytes.push_back(0x20);
    return bytes;
}

// Greedy encoder: at each step the longest dictionary string that begins the remaining
// symbols, then the dictionary update the decoder makes for that code. It never sends the
// entry recycled in the same step, so its streams keep the dictionary sound. Returns the codes
// without the end code.
class PackTestEncoder {
public:
    explicit PackTestEncoder(Symbol blank)
        : prefix_(kPackTableSize),
          suffix_(kPackTableSize),
          newer_(kPackTableSize),
          older_(kPackTableSize),
          child_(size_t{kPackTableSize} * kChildStride, 0) {
        // Entry n holds n - 256 blanks; 258 is the newest, 4095 the oldest.
        for (uint16_t n = kPackFirstEntry; n < kPackTableSize; ++n) {
            prefix_[n] = n == kPackFirstEntry ? blank : static_cast<uint16_t>(n - 1);
            suffix_[n] = blank;
            addChild(n);
        }
        for (uint16_t n = kPackTableSize - 1; n >= kPackFirstEntry; --n) pushNewest(n);
    }

    std::vector<uint16_t> encode(const std::vector<Symbol>& symbols) {
        std::vector<uint16_t> codes;
        size_t i = 0;
        while (i < symbols.size()) {
            const Symbol firstSymbol = symbols[i];
            if (pending_ != 0) {  // the previous entry ends with this string's first symbol
                suffix_[pending_] = firstSymbol;
                addChild(pending_);
            }
            const uint16_t recycled = oldest();
            uint16_t code = firstSymbol;
            size_t length = 1;
            while (i + length < symbols.size()) {
                uint16_t longer = child_[key(code, symbols[i + length])];
                if (longer == 0 || longer == recycled) break;
                code = longer;
                ++length;
            }
            codes.push_back(code);
            i += length;
            update(code, recycled);
        }
        return codes;
    }

private:
    static constexpr size_t kChildStride = 512;  // symbols are below 512
    static size_t key(uint16_t prefix, uint16_t symbol) { return prefix * kChildStride + symbol; }

    void addChild(uint16_t entry) {
        uint16_t& slot = child_[key(prefix_[entry], suffix_[entry])];
        if (slot == 0) slot = entry;
    }
    void dropChild(uint16_t entry) {
        uint16_t& slot = child_[key(prefix_[entry], suffix_[entry])];
        if (slot == entry) slot = 0;
    }

    // Recency list with slot 0 as anchor: older_[x] points toward less recent entries,
    // newer_[x] toward more recent ones; older_[0] is the newest entry, newer_[0] the oldest.
    uint16_t oldest() const { return newer_[0]; }
    void unlink(uint16_t x) {
        older_[newer_[x]] = older_[x];
        newer_[older_[x]] = newer_[x];
    }
    void pushNewest(uint16_t x) {
        uint16_t front = older_[0];
        older_[x] = front;
        newer_[front] = x;
        older_[0] = x;
        newer_[x] = 0;
    }

    void update(uint16_t code, uint16_t recycled) {
        unlink(recycled);
        dropChild(recycled);
        // The list then begins with the string's entries from the shortest prefix up to the
        // code, followed by the recycled entry.
        pushNewest(recycled);
        for (uint16_t x = code; x >= kPackFirstEntry; x = prefix_[x]) {
            unlink(x);
            pushNewest(x);
        }
        prefix_[recycled] = code;
        pending_ = recycled;
    }

    std::vector<uint16_t> prefix_, suffix_, newer_, older_, child_;
    uint16_t pending_ = 0;
};

}  // namespace narvo::test
