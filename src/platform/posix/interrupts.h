// Removal of the temporary file when a signal stops the process part way (Ctrl-C, a kill, a
// closed terminal, a timer or CPU limit, a crash): the fatal path cannot run then, and a stray
// file of the size of the output would stay next to the target. The name has to be kept where
// a signal handler can reach it, so this is the one piece of process-wide state of a run.
#pragma once

#include <signal.h>

#include <string>

namespace narvo {

// Installs the handler for every signal whose default action ends the process (but SIGPIPE
// and SIGXFSZ, which the program ignores so that the failed write goes through the fatal
// path); it removes the noted temporary file and then ends the process by the signal's
// default action.
void removeTemporaryOnSignals();
// The temporary file that exists from now on (its name in the open directory), and its end
// (moved onto the target or deleted). Both are called inside a SignalBlock together with the
// creation, rename or removal of the file, so that no signal finds a file without its name or
// a name without its file.
void noteTemporaryFile(int directory, const std::string& name);
void forgetTemporaryFile();
// From the replacement of the target on, the run is complete: the asynchronous terminating
// signals are held back until the process ends, so that its status and result lines say so.
// Only where the handlers above are installed (the program): a caller of the run in its own
// process keeps its signals.
void holdSignalsUntilExit();

// Holds back the asynchronous terminating signals for its lifetime; they arrive when it ends,
// unless they are held until the process ends by then.
class SignalBlock {
public:
    SignalBlock();
    ~SignalBlock();
    SignalBlock(const SignalBlock&) = delete;
    SignalBlock& operator=(const SignalBlock&) = delete;

private:
    sigset_t previous_;
};

}  // namespace narvo
