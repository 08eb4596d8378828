// The noted temporary file and the handlers that remove it; the hold of the signals once the
// target is replaced.
#include "platform/posix/interrupts.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace narvo {

namespace {

// The directory and name of the temporary file, made outside any handler; a handler only
// reads the pointer.
struct PendingFile {
    int directory;
    char* name;
};
std::atomic<PendingFile*> pendingTemporary{nullptr};
static_assert(std::atomic<PendingFile*>::is_always_lock_free, "handlers need a lock-free pointer");
// Set once the handlers are installed (the program, not a caller of runNarvo in its own
// process), and once the signals are held until the process ends.
std::atomic<bool> handlersInstalled{false};
std::atomic<bool> heldUntilExit{false};

void release(PendingFile* file) {
    if (file == nullptr) return;
    std::free(file->name);
    std::free(file);
}

// Signals sent from outside or by timers and limits: these can be held back for a moment.
constexpr int kAsynchronousSignals[] = {SIGHUP,  SIGINT,  SIGQUIT,   SIGTERM, SIGUSR1,
                                        SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU,
                                        SIGIO,   SIGPWR,  SIGSTKFLT, SIGTRAP, SIGABRT};
// Signals of a fault in the process itself: never held back, but still cleaned up after.
constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGSYS};

extern "C" void removeAndStop(int signal) {
    if (PendingFile* file = pendingTemporary.load()) unlinkat(file->directory, file->name, 0);
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    sigemptyset(&defaultAction.sa_mask);
    sigaction(signal, &defaultAction, nullptr);
    // Still blocked inside the handler: delivered, with its default action, on return.
    raise(signal);
}

sigset_t asynchronousSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : kAsynchronousSignals) sigaddset(&set, signal);
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) sigaddset(&set, signal);
    return set;
}

void handle(int signal) {
    struct sigaction action {};
    action.sa_handler = removeAndStop;
    // One clean-up at a time: no other terminating signal interrupts the handler.
    action.sa_mask = asynchronousSignals();
    sigaction(signal, &action, nullptr);
}

}  // namespace

void removeTemporaryOnSignals() {
    for (int signal : kAsynchronousSignals) handle(signal);
    for (int signal : kFaultSignals) handle(signal);
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) handle(signal);
    handlersInstalled = true;
}

void noteTemporaryFile(int directory, const std::string& name) {
    auto* file = static_cast<PendingFile*>(std::malloc(sizeof(PendingFile)));
    char* copy = static_cast<char*>(std::malloc(name.size() + 1));
    if (file == nullptr || copy == nullptr) {
        std::free(file);
        std::free(copy);
        release(pendingTemporary.exchange(nullptr));
        return;
    }
    std::memcpy(copy, name.c_str(), name.size() + 1);
    file->directory = directory;
    file->name = copy;
    release(pendingTemporary.exchange(file));
}

void forgetTemporaryFile() { release(pendingTemporary.exchange(nullptr)); }

void holdSignalsUntilExit() {
    if (!handlersInstalled) return;
    sigset_t set = asynchronousSignals();
    sigprocmask(SIG_BLOCK, &set, nullptr);
    heldUntilExit = true;
}

SignalBlock::SignalBlock() {
    sigset_t set = asynchronousSignals();
    sigprocmask(SIG_BLOCK, &set, &previous_);
}

SignalBlock::~SignalBlock() {
    if (!heldUntilExit) sigprocmask(SIG_SETMASK, &previous_, nullptr);
}

}  // namespace narvo
