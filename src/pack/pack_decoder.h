// Decompression of the host's older PACK format (read only). PackDecoder is the resumable core,
// fed piece by piece; decodePack the blocking adapter over a BitReader.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "common/codec_step.h"

namespace narvo {
struct CodingSettings;
class BitReader;
class BitWriter;

class PackDecoder {
public:
    // Allocates everything a decompression needs; start and decode allocate nothing.
    PackDecoder();
    ~PackDecoder();

    // A new decompression with settings (the header check sets the record format) into
    // writer; messages name the source sourceName.
    void start(CodingSettings& settings, BitWriter& writer, std::string_view sourceName);
    // As SpackDecoder::decode.
    CodecStep decode(const uint8_t*& in, const uint8_t* end, bool last);
    uint64_t bytesRead() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

void decodePack(CodingSettings& settings, BitReader& reader, BitWriter& writer);
}  // namespace narvo
