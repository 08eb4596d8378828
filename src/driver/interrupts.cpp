// The noted temporary file name and the handlers that remove it.
#include "driver/interrupts.h"

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace narvo {

namespace {

// A copy of the name made outside any handler; a handler only reads the pointer.
std::atomic<char*> pendingTemporary{nullptr};
static_assert(std::atomic<char*>::is_always_lock_free, "handlers need a lock-free pointer");

extern "C" void removeAndStop(int signal) {
    if (char* name = pendingTemporary.load()) unlink(name);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

}  // namespace

void removeTemporaryOnSignals() {
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) std::signal(signal, removeAndStop);
}

void noteTemporaryFile(const std::string& name) {
    char* copy = static_cast<char*>(std::malloc(name.size() + 1));
    if (copy != nullptr) std::memcpy(copy, name.c_str(), name.size() + 1);
    std::free(pendingTemporary.exchange(copy));
}

void forgetTemporaryFile() { std::free(pendingTemporary.exchange(nullptr)); }

}  // namespace narvo
