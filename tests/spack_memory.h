// In-memory SPACK compression and decompression for the codec tests: the three modes set up
// as the command line would set them, the codec run over bytes with the default tables.
#pragma once

#include <cstdint>
#include <vector>

#include "codec_support.h"
#include "common/bit_stream.h"
#include "common/byte_stream.h"
#include "records/translation_tables.h"
#include "spack/spack_compressor.h"
#include "spack/spack_decompressor.h"
#include "test_support.h"

namespace narvo::test {

struct ModeSwitches {
    Mode mode = Mode::hostText;
    uint32_t fixedLength = 0;  // -f value, 0 for none
};

inline CodingSettings optionsFor(ModeSwitches switches) {
    CodingSettings o = codingFor(switches.mode, switches.fixedLength);
    // -f also sets the smallest record length host text compression states.
    if (switches.fixedLength != 0) o.recordLength = switches.fixedLength;
    return o;
}

struct CodecResult {
    std::vector<uint8_t> bytes;
    CodingSettings options;
    uint64_t readCount = 0;
};

inline CodecResult compressBytes(const std::vector<uint8_t>& input, ModeSwitches switches = {}) {
    CodecResult result;
    result.options = optionsFor(switches);
    MemorySource source(input);
    BitReader reader(source, "source", result.options.streamBufferSize);
    MemorySink sink;
    BitWriter writer(&sink, result.options.streamBufferSize);
    spackCompress(result.options, reader, writer);
    writer.flush();
    result.bytes = std::move(sink.bytes);
    result.readCount = reader.byteCount();
    return result;
}

// Throws Error on damaged input, as the program's fatal path would end the run.
inline CodecResult decompressBytes(const std::vector<uint8_t>& input, ModeSwitches switches = {},
                                   uint32_t stackSize = 2048) {
    CodecResult result;
    result.options = optionsFor(switches);
    result.options.expansionStackSize = stackSize;
    MemorySource source(input);
    BitReader reader(source, "source", result.options.streamBufferSize);
    MemorySink sink;
    BitWriter writer(&sink, result.options.streamBufferSize);
    spackDecompress(result.options, reader, writer);
    writer.flush();
    result.bytes = std::move(sink.bytes);
    result.readCount = reader.byteCount();
    return result;
}

}  // namespace narvo::test
