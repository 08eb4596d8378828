// What the C interface shares with the C++ calls: a whole buffer coded into any Writer, so
// that the C calls build their result once, in the memory they hand out.
#pragma once

#include <cstddef>
#include <cstdint>

#include "narvo/narvo.h"

namespace narvo {

Outcome codeBuffer(const std::uint8_t* data, std::size_t size, const Options& options,
                   Direction direction, Writer& output);

}  // namespace narvo
