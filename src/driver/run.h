// One run of the program from the command line to the exit status.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "common/build_settings.h"
#include "common/byte_stream.h"

namespace narvo {

struct RunOptions;

// Where the codecs read the source from. The program reads the opened source file; tests can
// put a source in between that fails part way.
using SourceFactory =
    std::function<std::unique_ptr<ByteSource>(std::FILE* stream, const std::string& name)>;

// The whole run; returns the exit status (0 for a completed conversion, 1 otherwise). All
// output goes to out. A fatal error shows its banner line, removes the temporary file and
// gives status 1.
int runNarvo(int argc, const char* const* argv, const BuildSettings& settings, std::FILE* out,
             const SourceFactory& sourceFactory = nullptr);

// Autoselection: true when the open source begins with a header taken as compressed. May switch
// the run to native mode and clear spackFormat.
bool probeHeader(RunOptions& options);

}  // namespace narvo
