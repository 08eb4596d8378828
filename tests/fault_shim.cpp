// A preloaded library for the fault tests: makes chosen system calls of the program fail, or
// act on the file system at a chosen moment, and records the calls the tests ask about. Each
// behaviour is switched on by an environment variable, so a run without them is unchanged:
//   NARVO_SHIM_PREAD_ERROR=1        every pread fails with EIO
//   NARVO_SHIM_PREAD_RENAME=a:b     the first pread first renames a to b (a file replaced
//                                   under the program's feet)
//   NARVO_SHIM_READ_ERROR_AFTER=n   read of regular files delivers n bytes in all, then fails
//                                   with EIO (a disk error part way through the source)
//   NARVO_SHIM_FSYNC_ERROR=1        fsync of a regular file fails with EIO
//   NARVO_SHIM_FDATASYNC_ERROR=1    fdatasync fails with EIO (a flush while the file is
//                                   written finds a disk error)
//   NARVO_SHIM_FSETXATTR_ERROR=name fsetxattr of that attribute fails with EPERM
//   NARVO_SHIM_LOG=path             appends "fsync file", "fsync directory", "fdatasync" and
//                                   "rename" lines to path, in the order of the calls
//   NARVO_SHIM_CLOCK=start:step     time() gives start, start + step, start + 2 * step, ...
//                                   (a clock whose seconds pass at chosen calls)
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

template <typename Function>
Function real(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

void logCall(const char* what) {
    const char* path = std::getenv("NARVO_SHIM_LOG");
    if (path == nullptr) return;
    using OpenFunction = int (*)(const char*, int, ...);
    static OpenFunction realOpen = real<OpenFunction>("open");
    int fd = realOpen(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    std::string line = std::string(what) + "\n";
    if (write(fd, line.data(), line.size()) < 0) {
        // The test sees a missing line.
    }
    close(fd);
}

std::atomic<bool> renamed{false};
std::atomic<unsigned long long> bytesRead{0};
std::atomic<long long> clockCalls{0};

ssize_t preadHook(int fd, void* data, size_t size, off_t offset, const char* name) {
    if (std::getenv("NARVO_SHIM_PREAD_ERROR") != nullptr) {
        errno = EIO;
        return -1;
    }
    if (const char* spec = std::getenv("NARVO_SHIM_PREAD_RENAME"); spec != nullptr && !renamed.exchange(true)) {
        std::string text = spec;
        size_t colon = text.find(':');
        if (colon != std::string::npos)
            std::rename(text.substr(0, colon).c_str(), text.substr(colon + 1).c_str());
    }
    using PreadFunction = ssize_t (*)(int, void*, size_t, off_t);
    static PreadFunction realPread = real<PreadFunction>(name);
    return realPread(fd, data, size, offset);
}

}  // namespace

extern "C" {

ssize_t read(int fd, void* data, size_t size) {
    using ReadFunction = ssize_t (*)(int, void*, size_t);
    static ReadFunction realRead = real<ReadFunction>("read");
    const char* limitText = std::getenv("NARVO_SHIM_READ_ERROR_AFTER");
    struct stat info {};
    if (limitText == nullptr || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        return realRead(fd, data, size);
    const unsigned long long limit = std::strtoull(limitText, nullptr, 10);
    const unsigned long long delivered = bytesRead.load();
    if (delivered >= limit) {
        errno = EIO;
        return -1;
    }
    // Up to the limit the file reads as usual; the read that reaches it is cut short there.
    size_t allowed = static_cast<size_t>(std::min<unsigned long long>(size, limit - delivered));
    ssize_t n = realRead(fd, data, allowed);
    if (n > 0) bytesRead += static_cast<unsigned long long>(n);
    return n;
}

time_t time(time_t* result) {
    const char* spec = std::getenv("NARVO_SHIM_CLOCK");
    time_t now;
    if (spec == nullptr) {
        using TimeFunction = time_t (*)(time_t*);
        static TimeFunction realTime = real<TimeFunction>("time");
        now = realTime(nullptr);
    } else {
        char* rest = nullptr;
        long long start = std::strtoll(spec, &rest, 10);
        long long step = *rest == ':' ? std::strtoll(rest + 1, nullptr, 10) : 0;
        now = static_cast<time_t>(start + step * clockCalls++);
    }
    if (result != nullptr) *result = now;
    return now;
}

ssize_t pread(int fd, void* data, size_t size, off_t offset) {
    return preadHook(fd, data, size, offset, "pread");
}

ssize_t pread64(int fd, void* data, size_t size, off_t offset) {
    return preadHook(fd, data, size, offset, "pread64");
}

int fsync(int fd) {
    struct stat info {};
    bool directory = fstat(fd, &info) == 0 && S_ISDIR(info.st_mode);
    logCall(directory ? "fsync directory" : "fsync file");
    if (!directory && std::getenv("NARVO_SHIM_FSYNC_ERROR") != nullptr) {
        errno = EIO;
        return -1;
    }
    using FsyncFunction = int (*)(int);
    static FsyncFunction realFsync = real<FsyncFunction>("fsync");
    return realFsync(fd);
}

int fdatasync(int fd) {
    logCall("fdatasync");
    if (std::getenv("NARVO_SHIM_FDATASYNC_ERROR") != nullptr) {
        errno = EIO;
        return -1;
    }
    using FdatasyncFunction = int (*)(int);
    static FdatasyncFunction realFdatasync = real<FdatasyncFunction>("fdatasync");
    return realFdatasync(fd);
}

int rename(const char* from, const char* to) {
    logCall("rename");
    using RenameFunction = int (*)(const char*, const char*);
    static RenameFunction realRename = real<RenameFunction>("rename");
    return realRename(from, to);
}

int fsetxattr(int fd, const char* name, const void* value, size_t size, int flags) {
    const char* failing = std::getenv("NARVO_SHIM_FSETXATTR_ERROR");
    if (failing != nullptr && std::strcmp(failing, name) == 0) {
        errno = EPERM;
        return -1;
    }
    using SetFunction = int (*)(int, const char*, const void*, size_t, int);
    static SetFunction realSet = real<SetFunction>("fsetxattr");
    return realSet(fd, name, value, size, flags);
}

}  // extern "C"
