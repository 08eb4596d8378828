// The entry point of narvo and narvo16: the same program over the core library, with the
// build's own settings.
#include <cstdio>
#include <string>
#include <vector>

#include "driver/run.h"
#include "platform/platform.h"
#include "settings.h"

int main(int argc, char** argv) {
    // Before any file is opened: no file may take the place of a closed standard stream.
    if (!narvo::platform::claimClosedStandardStreams()) return 1;
    // A closed standard output must not end the run before the target is in place, nor a
    // file size limit end it with the temporary file left behind.
    narvo::platform::keepRunningOnFailedWrites();
    narvo::platform::removeTemporaryOnInterrupts();
    const std::vector<std::string> arguments = narvo::platform::commandLine(argc, argv);
    std::vector<const char*> pointers;
    for (const std::string& argument : arguments) pointers.push_back(argument.c_str());
    pointers.push_back(nullptr);
    return narvo::runNarvo(static_cast<int>(arguments.size()), pointers.data(),
                           narvo::kBuildSettings, stdout);
}
