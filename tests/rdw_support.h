// Records behind record descriptor words, written out by the tests themselves: the expected
// PC side of -r, independent of the program's record output.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace narvo::test {

using Record = std::vector<uint8_t>;

// Every record behind its descriptor word: the length plus 4 as a big-endian halfword, then
// two zero bytes.
inline std::vector<uint8_t> withDescriptorWords(const std::vector<Record>& records) {
    std::vector<uint8_t> bytes;
    for (const Record& r : records) {
        const size_t length = r.size() + 4;
        bytes.insert(bytes.end(), {static_cast<uint8_t>(length >> 8),
                                   static_cast<uint8_t>(length & 0xFF), 0, 0});
        bytes.insert(bytes.end(), r.begin(), r.end());
    }
    return bytes;
}

// The bytes cut into records of length bytes, the last one shorter.
inline std::vector<Record> cutRecords(const std::vector<uint8_t>& bytes, size_t length) {
    std::vector<Record> records;
    for (size_t at = 0; at < bytes.size(); at += length)
        records.emplace_back(
            bytes.begin() + static_cast<std::ptrdiff_t>(at),
            bytes.begin() + static_cast<std::ptrdiff_t>(std::min(bytes.size(), at + length)));
    return records;
}

}  // namespace narvo::test
