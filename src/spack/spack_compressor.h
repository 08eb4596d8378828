// SPACK compression: the whole source, through the symbol source, into header, codes and
// padding through the BitWriter.
#pragma once

namespace narvo {
struct RunOptions;
class BitReader;
class BitWriter;

void spackCompress(RunOptions& options, BitReader& reader, BitWriter& writer);
}  // namespace narvo
