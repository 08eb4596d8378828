// SPACK decompression: header check, then codes expanded into the symbol sink. SpackDecoder is
// the resumable core, fed piece by piece; spackDecompress the blocking adapter over a
// BitReader.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "common/codec_step.h"

namespace narvo {
struct CodingSettings;
class BitReader;
class BitWriter;

class SpackDecoder {
public:
    // Allocates everything a decompression needs; start and decode allocate nothing.
    SpackDecoder();
    ~SpackDecoder();

    // A new decompression with settings (the header check sets the record format) into
    // writer; messages name the source sourceName.
    void start(CodingSettings& settings, BitWriter& writer, std::string_view sourceName);
    // Takes bytes from in (moved forward) up to end, never past the end code's last byte;
    // last says that nothing follows them. Returns drain after each batch of output, ended
    // once the end code is decoded and its output is in the writer. Everything decoded
    // before a failure is in the writer when the failure is raised.
    CodecStep decode(const uint8_t*& in, const uint8_t* end, bool last);
    // The bytes taken: header and codes through the end code.
    uint64_t bytesRead() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

void spackDecompress(CodingSettings& settings, BitReader& reader, BitWriter& writer);
}  // namespace narvo
