// Decompression of the host's older PACK format (read only).
#pragma once

namespace narvo {
struct RunOptions;
class BitReader;
class BitWriter;

void decodePack(RunOptions& options, BitReader& reader, BitWriter& writer);
}  // namespace narvo
