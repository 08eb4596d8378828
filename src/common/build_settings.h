// The few values in which the two programs differ. Each program's entry point passes its own
// instance (from builds/<program>/settings.h) down to its driver; the codecs see the two
// buffer sizes through their coding settings. The library codes with narvo's values.
#pragma once

#include <cstdint>

namespace narvo {

// Largest bit-stream buffer any build uses; the buffers are fixed arrays of this size.
inline constexpr uint32_t kMaxStreamBufferSize = 32000;
// Largest expansion stack any build uses.
inline constexpr uint32_t kMaxExpansionStackSize = 2048;

struct BuildSettings {
    const char* versionLine;      // first banner line
    uint32_t streamBufferSize;    // bytes moved per block by BitReader and BitWriter
    uint32_t expansionStackSize;  // codes the SPACK expansion stack may hold
    bool exactStatistics;         // divide exact values (true) or 24-bit-truncated ones (false)
};

}  // namespace narvo
