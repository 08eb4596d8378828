// Shared helpers of the codec tests and the fuzz harnesses: the codec settings of each mode as
// the command line sets them up, and code streams written code by code.
#pragma once

#include <cstdint>
#include <vector>

#include "common/bit_stream.h"
#include "common/byte_stream.h"
#include "common/coding_settings.h"
#include "records/translation_tables.h"

namespace narvo::test {

using Bytes = std::vector<uint8_t>;

enum class Mode : uint8_t { hostText, hostBinary, native };

// The codec settings of a mode as the command line sets them up: the default pair, and in host
// binary mode fixed records when fixedLength is not 0. sixteenBit takes narvo16's buffer and
// stack sizes (8192 bytes, 2047 codes) instead of narvo's.
inline CodingSettings codingFor(Mode mode, uint32_t fixedLength = 0, bool sixteenBit = false) {
    CodingSettings settings;
    settings.tables = defaultTranslationTables();
    if (sixteenBit) {
        settings.streamBufferSize = 8192;
        settings.expansionStackSize = 2047;
    }
    if (mode == Mode::hostBinary) {
        settings.textMode = false;
        if (fixedLength != 0) {
            settings.recordLength = fixedLength;
            settings.variableRecords = false;
        }
    } else if (mode == Mode::native) {
        settings.hostCompatible = false;
        settings.textMode = false;
    }
    return settings;
}

inline const Bytes kNativeHeader{0x01, 0x89, 0x69, 0xA5};

// A header followed by 12-bit codes, completed with zero bits.
inline Bytes codeStream(const Bytes& header, const std::vector<uint16_t>& codes) {
    MemorySink sink;
    BitWriter writer(&sink);
    for (uint8_t b : header) writer.writeBitsStrict(8, b);
    for (uint16_t c : codes) writer.writeBitsStrict(12, c);
    writer.flush();
    return sink.bytes;
}

}  // namespace narvo::test
