// SPACK decompression: header check, then codes expanded into the symbol sink.
#pragma once

namespace narvo {
struct CodingSettings;
class BitReader;
class BitWriter;

void spackDecompress(CodingSettings& settings, BitReader& reader, BitWriter& writer);
}  // namespace narvo
