// Settings of the 32-bit build, narvo.
#pragma once

#include "common/build_settings.h"

namespace narvo {
inline constexpr BuildSettings kBuildSettings{"NARVO 2.1d (OS/2, 32-bit)", 32000, 2048, false};
}
