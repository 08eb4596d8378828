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
// The temporary file that exists from now on, and its end (moved onto the target or deleted).
// Both are called inside a SignalBlock together with the creation, rename or removal of the
// file, so that no signal finds a file without its name or a name without its file.
void noteTemporaryFile(const std::string& name);
void forgetTemporaryFile();

// Holds back the asynchronous terminating signals for its lifetime; they arrive when it ends.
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
