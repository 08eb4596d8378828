// Turning the command line into RunOptions. Problems become tags in switchErrors; nothing
// here ends the run.
#pragma once

#include <cstdint>
#include <string_view>

namespace narvo {

struct RunOptions;

void parseCommandLine(int argc, const char* const* argv, RunOptions& options);
void parseFixedLength(RunOptions& options, std::string_view value);
// Leading blanks, an optional sign, then decimal digits up to the first non-digit; no digits
// give 0. Values beyond the range of int64 saturate.
int64_t parseLeadingNumber(std::string_view text);

}  // namespace narvo
