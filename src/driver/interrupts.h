// Removal of the temporary file when a signal stops the process part way (Ctrl-C, a kill, a
// closed terminal): the fatal path cannot run then, and a stray file of the size of the output
// would stay next to the target. The name has to be kept where a signal handler can reach it,
// so this is the one piece of process-wide state of a run.
#pragma once

#include <string>

namespace narvo {

// Installs the handlers for SIGINT, SIGTERM, SIGHUP and SIGQUIT; each removes the noted
// temporary file and then ends the process by the signal's default action.
void removeTemporaryOnSignals();
// The temporary file that exists from now on, and its end (moved onto the target or deleted).
void noteTemporaryFile(const std::string& name);
void forgetTemporaryFile();

}  // namespace narvo
