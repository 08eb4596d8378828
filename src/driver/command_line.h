// Turning the command line into RunOptions, and the translation pair it chooses. Problems
// become tags in switchErrors; nothing here ends the run.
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

// Values of -e, -a and -l: the text after the switch letter.
void parseEbcdicCodePage(RunOptions& options, std::string_view value);
void parseAsciiCodePage(RunOptions& options, std::string_view value);
void parseCountryCode(RunOptions& options, std::string_view value);

// Fills options.tables: the default pair, or the pair built from the chosen code pages.
// Appends "-e-a" or "-a-e" to options.switchErrors when a build fails.
void setUpTranslationTables(RunOptions& options);

}  // namespace narvo
