// The two header forms that open every compressed file: the 12-byte host header and the
// 4-byte native header. Writing, validation, the record length update and the raw read.
#pragma once

#include <array>
#include <cstdint>

namespace narvo {

struct CodingSettings;
class BitReader;
class BitWriter;

inline constexpr uint8_t kNativeVersion = 1;
inline constexpr uint8_t kOldNativeVersion = 7;
inline constexpr uint8_t kPackVersion = 2;
inline constexpr uint8_t kSpackVersion = 5;
inline constexpr std::array<uint8_t, 3> kNativeSignature{137, 105, 165};

// The first 12 bytes of a file exactly as stored.
struct FileHeader {
    std::array<uint8_t, 12> bytes{};

    uint8_t versionLabel() const { return bytes[0]; }
    uint16_t recordLength() const { return static_cast<uint16_t>(bytes[2] << 8 | bytes[3]); }
    uint8_t formatFlags() const { return bytes[4]; }
    uint16_t blockSize() const { return static_cast<uint16_t>(bytes[6] << 8 | bytes[7]); }
    uint32_t longRecordLength() const {
        return uint32_t{bytes[8]} << 24 | uint32_t{bytes[9]} << 16 | uint32_t{bytes[10]} << 8 |
               bytes[11];
    }
    bool isMvsForm() const { return (bytes[4] & 0x04) != 0; }
};

bool hasNativeSignature(const FileHeader& header);
// Variable Block Flag 0 or 1; exactly one record length non-zero; VM form with zero fillers.
bool isWellFormedHostHeader(const FileHeader& header);

// Autoselection on the first 12 bytes of a source: true when they are a header taken as
// compressed. A native header met in host text mode switches the settings to native mode; a
// PACK version label clears spackFormat, whatever the result.
bool headerTakenAsCompressed(const FileHeader& header, CodingSettings& settings, bool& spackFormat);

// The header of the output: native (hostCompatible clear) or host VM form.
void writeFileHeader(BitWriter& writer, const CodingSettings& settings);

enum class HeaderForm { host, native };
// Reads and validates a header through the reader; every failed check is fatal. The host form
// sets variableRecords and recordLength.
void checkFileHeader(BitReader& reader, CodingSettings& settings, uint8_t expectedVersion,
                     HeaderForm form);

// After host text compression with output (a writer with a sink): writes the final record
// length into the header.
void updateRecordLength(const CodingSettings& settings, BitWriter& writer);

}  // namespace narvo
