// What the C interface shares with the C++ calls: a whole buffer coded into any Writer, so
// that the C calls build their result once, in the memory they hand out.
#pragma once

#include <cstddef>
#include <cstdint>

#include "narvo/narvo.h"

namespace narvo {

Outcome codeBuffer(const std::uint8_t* data, std::size_t size, const Options& options,
                   Direction direction, Writer& output);

// The room a buffer call sets aside for the result of size input bytes from the start, so
// that the output is not copied as it grows: compression writes at most 12 bits per byte and
// the header and padding, decompression (and a direction still to be decided) usually less
// than eight times its input, and never more than the output limit. Room set aside costs
// address space only: its pages are touched when the output reaches them.
std::uint64_t expectedResultSize(std::size_t size, Direction direction, const Options& options);

}  // namespace narvo
