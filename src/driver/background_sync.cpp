// The flushing thread of the temporary file.
#include "driver/background_sync.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace narvo {

void BackgroundSync::requestSync(int fd) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_ || pending_ >= 0) return;
    if (!thread_.joinable()) {  // the first request: finish and a failed start set stopping_
        sigset_t all;
        sigset_t old;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &old);
        try {
            thread_ = std::thread(&BackgroundSync::serve, this);
        } catch (const std::system_error&) {
            // No thread: the final fsync does the work.
        }
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        if (!thread_.joinable()) {
            stopping_ = true;
            return;
        }
    }
    pending_ = fd;
    wake_.notify_one();
}

bool BackgroundSync::finish() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        pending_ = -1;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
    return !failed_;
}

void BackgroundSync::serve() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return pending_ >= 0 || stopping_; });
        if (pending_ < 0) return;  // stopping, nothing asked for
        const int fd = pending_;
        lock.unlock();
        int result;
        do {
            result = fdatasync(fd);
        } while (result != 0 && errno == EINTR);
        lock.lock();
        // The next request may come only now: one flush at a time.
        pending_ = -1;
        if (result != 0) failed_ = true;
        if (stopping_) return;
    }
}

}  // namespace narvo
