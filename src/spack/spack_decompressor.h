// SPACK decompression: header check, then codes expanded into the symbol sink.
#pragma once

namespace narvo {
struct RunOptions;
class BitReader;
class BitWriter;

void spackDecompress(RunOptions& options, BitReader& reader, BitWriter& writer);
}  // namespace narvo
