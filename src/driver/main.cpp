// The entry point of narvo and narvo16: the same program over the core library, with the
// build's own settings.
#include <csignal>
#include <cstdio>

#include "driver/interrupts.h"
#include "driver/run.h"
#include "driver/standard_streams.h"
#include "settings.h"

int main(int argc, char** argv) {
    // Before any file is opened: no file may take the number of a closed standard descriptor.
    if (!narvo::occupyClosedStandardDescriptors()) return 1;
    // A closed standard output must not end the run before the target is in place.
    std::signal(SIGPIPE, SIG_IGN);
    // A file size limit makes the write fail, which the fatal path reports and cleans up,
    // instead of killing the process with the temporary file left behind.
    std::signal(SIGXFSZ, SIG_IGN);
    narvo::removeTemporaryOnSignals();
    return narvo::runNarvo(argc, argv, narvo::kBuildSettings, stdout);
}
