// The entry point of narvo and narvo16: the same program over the core library, with the
// build's own settings.
#include <csignal>
#include <cstdio>

#include "driver/run.h"
#include "settings.h"

int main(int argc, char** argv) {
    // A closed standard output must not end the run before the target is in place.
    std::signal(SIGPIPE, SIG_IGN);
    return narvo::runNarvo(argc, argv, narvo::kBuildSettings, stdout);
}
