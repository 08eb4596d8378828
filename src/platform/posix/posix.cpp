// The POSIX implementation of platform.h: the console, the command line, the standard
// streams, the interrupt handlers (interrupts.cpp) and the flushing thread's calls. The run's
// files are in files.cpp over file_calls.cpp.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <new>

#include "platform/platform.h"
#include "platform/posix/interrupts.h"

namespace narvo::platform {

const char* editionLine() { return "Linux Console Edition"; }

std::vector<std::string> commandLine(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

void writeConsole(std::FILE* out, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), out);
}

bool isTerminal(std::FILE* stream) { return isatty(fileno(stream)) == 1; }

bool claimClosedStandardStreams() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free number is fd itself, since every lower one is open by now.
        int opened = open("/dev/null", O_RDWR);
        if (opened == fd) continue;
        if (opened >= 0) close(opened);
        return false;
    }
    return true;
}

void keepRunningOnFailedWrites() {
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}

void removeTemporaryOnInterrupts() { removeTemporaryOnSignals(); }

bool syncData(int fd) {
    int result;
    do {
#if defined(__linux__)
        result = fdatasync(fd);
#else
        result = fsync(fd);  // macOS has no fdatasync of its own
#endif
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

static_assert(sizeof(sigset_t) <= 128, "the saved signal mask must fit its place");

ThreadStartMask::ThreadStartMask() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, new (previous_) sigset_t);
}

ThreadStartMask::~ThreadStartMask() {
    pthread_sigmask(SIG_SETMASK, reinterpret_cast<sigset_t*>(previous_), nullptr);
}

}  // namespace narvo::platform
