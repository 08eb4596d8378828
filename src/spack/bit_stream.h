// The bit streams moved to common/, which every layer may include; this name stays for the
// program's files that still include it from here.
#pragma once

#include "common/bit_stream.h"
