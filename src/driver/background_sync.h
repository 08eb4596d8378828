// Flushes the temporary file to its disk from a second thread while the run goes on writing
// it, so that the fsync that makes the finished file durable finds little left to wait for.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

namespace narvo {

// The thread starts at the first request, with every signal blocked (the handlers that remove
// the temporary file run on the main thread only), and stops at finish or destruction, which
// wait for a flush under way. A failed flush is kept: once the kernel has reported a
// write-back error to one caller, a later fsync of the file may no longer see it, so the
// owner must treat it as a failed fsync. Without a thread (none could be started) requests
// are ignored and the final fsync does all the work, as it would anyway.
class BackgroundSync {
public:
    BackgroundSync() = default;
    ~BackgroundSync() { finish(); }
    BackgroundSync(const BackgroundSync&) = delete;
    BackgroundSync& operator=(const BackgroundSync&) = delete;

    // Asks for the data written to fd so far to be flushed; ignored while a flush is under
    // way or after finish.
    void requestSync(int fd);
    // Waits for a flush under way and stops the thread. False if any flush failed, on this
    // call and every later one.
    bool finish();

private:
    void serve();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::thread thread_;
    int pending_ = -1;  // the descriptor to flush next; -1: none
    bool stopping_ = false;
    bool failed_ = false;
};

}  // namespace narvo
