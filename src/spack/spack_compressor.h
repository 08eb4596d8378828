// SPACK compression: the whole source, through the symbol source, into header, codes and
// padding through the BitWriter.
#pragma once

namespace narvo {
struct CodingSettings;
class BitReader;
class BitWriter;

void spackCompress(CodingSettings& settings, BitReader& reader, BitWriter& writer);
}  // namespace narvo
