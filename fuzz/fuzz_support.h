// What the fuzz harnesses share beyond the tests' helpers (the codec settings of each mode):
// codecs run over bytes in memory, and the way a harness reports a finding (abort, so that
// the fuzzer and the replay test both stop on it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "codec_support.h"
#include "common/bit_stream.h"
#include "common/byte_stream.h"
#include "common/fatal.h"
#include "driver/run_options.h"
#include "records/translation_tables.h"
#include "spack/spack_decompressor.h"

namespace narvo::fuzz {

using Bytes = std::vector<uint8_t>;
using test::codingFor;
using test::Mode;

inline const char* modeName(Mode mode) {
    switch (mode) {
        case Mode::hostText: return "host text";
        case Mode::hostBinary: return "host binary";
        case Mode::native: return "native";
    }
    return "?";
}

// The settings of the two programs: narvo (32000-byte buffers, a stack of 2048 codes) and
// narvo16 (8192 and 2047).
inline BuildSettings buildSettings(bool sixteenBit) {
    return sixteenBit ? BuildSettings{"", 8192, 2047, true}
                      : BuildSettings{"", kMaxStreamBufferSize, kMaxExpansionStackSize, false};
}

// Keeps only the number of bytes written: decompressing damaged data may produce megabytes
// that the harness does not need to hold.
class CountingSink final : public ByteSink {
public:
    size_t write(const uint8_t*, size_t size) override {
        count += size;
        return size;
    }
    void rewrite(uint64_t, const uint8_t*, size_t) override {}
    uint64_t count = 0;
};

[[noreturn]] inline void finding(const char* what) {
    std::fprintf(stderr, "narvo fuzz finding: %s\n", what);
    std::fflush(stderr);
    std::abort();
}

inline void expect(bool ok, const char* what) {
    if (!ok) finding(what);
}

// A well-formed VM host header of the given version for a decompression harness: data[0]
// bit 0 is the Variable Block Flag, data[1..2] the record length (0 taken as 1).
inline Bytes hostHeader(uint8_t version, const uint8_t* data) {
    uint16_t length = static_cast<uint16_t>(data[1] << 8 | data[2]);
    if (length == 0) length = 1;
    return {version,
            static_cast<uint8_t>(data[0] & 1),
            static_cast<uint8_t>(length >> 8),
            static_cast<uint8_t>(length),
            0,
            0,
            0,
            0,
            0,
            0,
            0,
            0};
}

// Runs a decompressor over a whole file in memory. Its fatal error is a normal ending; after a
// completed run neither stream may have counted bytes it did not move.
template <typename Decompress>
void decompressChecked(const Bytes& file, CodingSettings& options, Decompress decompress) {
    MemorySource source(file);
    BitReader reader(source, "source", options.streamBufferSize);
    CountingSink sink;
    BitWriter writer(&sink, options.streamBufferSize);
    try {
        decompress(options, reader, writer);
        expect(writer.flush(), "flush of the decompressed data failed");
    } catch (const Error&) {
        return;
    }
    expect(reader.byteCount() <= file.size(), "read count beyond the end of the input");
    expect(writer.byteCount() == sink.count, "write count differs from the bytes written");
}

// Decompresses a file the harness has just compressed; a fatal error there is a finding.
inline Bytes decompressFresh(const Bytes& file, CodingSettings& settings, const char* finding_) {
    MemorySink restored;
    try {
        MemorySource source(file);
        BitReader reader(source, "packed", settings.streamBufferSize);
        BitWriter writer(&restored, settings.streamBufferSize);
        spackDecompress(settings, reader, writer);
        expect(writer.flush(), "flush of the restored data failed");
    } catch (const Error&) {
        finding(finding_);
    }
    return std::move(restored.bytes);
}

}  // namespace narvo::fuzz
