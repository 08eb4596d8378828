// The noted temporary file name and the handlers that remove it.
#include "driver/interrupts.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace narvo {

namespace {

// A copy of the name made outside any handler; a handler only reads the pointer.
std::atomic<char*> pendingTemporary{nullptr};
static_assert(std::atomic<char*>::is_always_lock_free, "handlers need a lock-free pointer");

// Signals sent from outside or by timers and limits: these can be held back for a moment.
constexpr int kAsynchronousSignals[] = {SIGHUP,  SIGINT,  SIGQUIT,   SIGTERM, SIGUSR1,
                                        SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU,
                                        SIGIO,   SIGPWR,  SIGSTKFLT, SIGTRAP, SIGABRT};
// Signals of a fault in the process itself: never held back, but still cleaned up after.
constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGSYS};

extern "C" void removeAndStop(int signal) {
    if (char* name = pendingTemporary.load()) unlink(name);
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
}

void noteTemporaryFile(const std::string& name) {
    char* copy = static_cast<char*>(std::malloc(name.size() + 1));
    if (copy != nullptr) std::memcpy(copy, name.c_str(), name.size() + 1);
    std::free(pendingTemporary.exchange(copy));
}

void forgetTemporaryFile() { std::free(pendingTemporary.exchange(nullptr)); }

SignalBlock::SignalBlock() {
    sigset_t set = asynchronousSignals();
    sigprocmask(SIG_BLOCK, &set, &previous_);
}

SignalBlock::~SignalBlock() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }

}  // namespace narvo
