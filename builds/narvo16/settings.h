// Settings of the 16-bit build, narvo16.
#pragma once

#include "common/build_settings.h"

namespace narvo {
inline constexpr BuildSettings kBuildSettings{"NARVO 2.1d (OS/2, 16-bit)", 8192, 2047, true};
}
