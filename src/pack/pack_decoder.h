// Decompression of the host's older PACK format (read only).
#pragma once

namespace narvo {
struct CodingSettings;
class BitReader;
class BitWriter;

void decodePack(CodingSettings& settings, BitReader& reader, BitWriter& writer);
}  // namespace narvo
