// The unit passed between record conversion and the codecs.
#pragma once

#include <cstdint>

namespace narvo {

// 0 = end of input, 1..256 = data byte b carried as b + 1, 257 = end of a host record.
using Symbol = uint16_t;
inline constexpr Symbol kEndSymbol = 0;
inline constexpr Symbol kEndOfRecord = 257;

inline constexpr Symbol byteSymbol(uint8_t b) { return static_cast<Symbol>(b + 1); }

}  // namespace narvo
