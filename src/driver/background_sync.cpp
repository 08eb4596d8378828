// The flushing thread of the temporary file.
#include "driver/background_sync.h"

#include <system_error>

#include "platform/platform.h"

namespace narvo {

void BackgroundSync::requestSync(int fd) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_ || pending_ >= 0) return;
    if (!thread_.joinable()) {  // the first request: finish and a failed start set stopping_
        {
            platform::ThreadStartMask mask;
            try {
                thread_ = std::thread(&BackgroundSync::serve, this);
            } catch (const std::system_error&) {
                // No thread: the final fsync does the work.
            }
        }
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
        const bool flushed = platform::syncData(fd);
        lock.lock();
        // The next request may come only now: one flush at a time.
        pending_ = -1;
        if (!flushed) failed_ = true;
        if (stopping_) return;
    }
}

}  // namespace narvo
