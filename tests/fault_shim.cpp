// A preloaded library for the fault tests: makes chosen system calls of the program fail, or
// act on the file system at a chosen moment, and records the calls the tests ask about. Each
// behaviour is switched on by an environment variable, so a run without them is unchanged:
//   NARVO_SHIM_FAIL=name:n[:errno],...  the n-th call of the named function fails (EIO unless
//                                   an errno number is given); every file-related function
//                                   of the C library the program may call is counted, by its
//                                   name without a "64" ending (fstatat for newfstatat)
//   NARVO_SHIM_TRACE=path           appends the name of every counted call to path, one a line
//   Calls on the standard descriptors and streams (the console) are neither counted nor
//   failed: the fatal line that a test checks goes there. Only a program called narvo...
//   counts; the env program that starts it does not.
//   NARVO_SHIM_PREAD_ERROR=1        every pread fails with EIO
//   NARVO_SHIM_PREAD_RENAME=a:b     the first pread first renames a to b (a file replaced
//                                   under the program's feet)
//   NARVO_SHIM_READ_ERROR_AFTER=n   read of regular files delivers n bytes in all, then fails
//                                   with EIO (a disk error part way through the source)
//   NARVO_SHIM_FSYNC_ERROR=1        fsync of a regular file fails with EIO
//   NARVO_SHIM_FDATASYNC_ERROR=1    fdatasync fails with EIO (a flush while the file is
//                                   written finds a disk error)
//   NARVO_SHIM_FDATASYNC_HOLD=1     every fdatasync is held, before it flushes, until the
//                                   program waits for a thread to end (at most ten seconds), so
//                                   that what the run does meanwhile comes while a flush is
//                                   under way; a close of its descriptor meanwhile is logged to
//                                   NARVO_SHIM_LOG as "close while flushing", the wait for the
//                                   thread as "join while flushing"
//   NARVO_SHIM_FLUSH_STEP=1         a write to a temporary file (*.$$$) waits (up to two
//                                   seconds) until the flushing thread has made every flush it
//                                   was woken for and waits again, so that the count of
//                                   flushes does not depend on its scheduling; the "fdatasync"
//                                   lines of NARVO_SHIM_LOG then carry the file's size
//   NARVO_SHIM_WRITE_DELAY_MS=n     every write to a temporary file waits n milliseconds first
//   NARVO_SHIM_FGETXATTR_VALUE=name:hex  fgetxattr of that attribute of a file other than a
//                                   temporary one gives these bytes (a value no file system
//                                   would store)
//   NARVO_SHIM_FSETXATTR_ERROR=name fsetxattr of that attribute fails with EPERM
//   NARVO_SHIM_LOG=path             appends "fsync file", "fsync directory", "fdatasync" and
//                                   "rename" (for rename, renameat and renameat2) lines to
//                                   path, in the order of the calls
//   NARVO_SHIM_CLOCK=start:step     time() gives start, start + step, start + 2 * step, ...
//                                   (a clock whose seconds pass at chosen calls)
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

template <typename Function>
Function real(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// The shim's own file access goes straight to the kernel, so that it neither counts nor fails
// itself.
int rawOpen(const char* path, int flags, mode_t mode = 0) {
    return static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, flags, mode));
}
void rawWrite(int fd, const std::string& text) {
    if (syscall(SYS_write, fd, text.data(), text.size()) < 0) {
        // The test sees a missing line.
    }
}
void rawClose(int fd) { syscall(SYS_close, fd); }
int rawFstat(int fd, struct stat* info) { return static_cast<int>(syscall(SYS_fstat, fd, info)); }

void appendLine(const char* path, const std::string& line) {
    int fd = rawOpen(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    rawWrite(fd, line + "\n");
    rawClose(fd);
}

void logCall(const std::string& what) {
    if (const char* path = std::getenv("NARVO_SHIM_LOG")) appendLine(path, what);
}

// The generic counting and failing of calls.
constexpr int kMaxFailures = 8;
struct Failure {
    char name[32];
    long long call;
    int error;
};
struct Counter {
    char name[32];
    std::atomic<long long> calls;
};
constexpr int kMaxCounters = 128;

Failure failures[kMaxFailures];
int failureCount = 0;
Counter counters[kMaxCounters];
std::atomic<int> counterCount{0};
pthread_mutex_t counterLock = PTHREAD_MUTEX_INITIALIZER;
bool counting = false;
int traceFd = -1;

__attribute__((constructor)) void setUp() {
    const char* program = program_invocation_short_name;
    counting = program != nullptr && std::strncmp(program, "narvo", 5) == 0;
    if (!counting) return;
    if (const char* path = std::getenv("NARVO_SHIM_TRACE"))
        traceFd = rawOpen(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    const char* spec = std::getenv("NARVO_SHIM_FAIL");
    while (spec != nullptr && *spec != '\0' && failureCount < kMaxFailures) {
        Failure& f = failures[failureCount];
        size_t length = std::strcspn(spec, ":,");
        if (length == 0 || length >= sizeof f.name) break;
        std::memcpy(f.name, spec, length);
        f.name[length] = '\0';
        spec += length;
        f.call = 1;
        f.error = EIO;
        char* rest = const_cast<char*>(spec);
        if (*rest == ':') f.call = std::strtoll(rest + 1, &rest, 10);
        if (*rest == ':') f.error = static_cast<int>(std::strtol(rest + 1, &rest, 10));
        ++failureCount;
        spec = *rest == ',' ? rest + 1 : nullptr;
    }
}

std::atomic<long long>& counterOf(const char* name) {
    int known = counterCount.load(std::memory_order_acquire);
    for (int i = 0; i < known; ++i)
        if (std::strcmp(counters[i].name, name) == 0) return counters[i].calls;
    pthread_mutex_lock(&counterLock);
    known = counterCount.load();
    for (int i = 0; i < known; ++i) {
        if (std::strcmp(counters[i].name, name) == 0) {
            pthread_mutex_unlock(&counterLock);
            return counters[i].calls;
        }
    }
    // More than kMaxCounters names cannot occur: each hook below has one.
    Counter& counter = counters[std::min(known, kMaxCounters - 1)];
    std::strncpy(counter.name, name, sizeof counter.name - 1);
    counterCount.store(std::min(known + 1, kMaxCounters), std::memory_order_release);
    pthread_mutex_unlock(&counterLock);
    return counter.calls;
}

// Counts a call of `name` and tells whether it is to fail; errno is then set.
bool failing(const char* name) {
    if (!counting) return false;
    const long long call = ++counterOf(name);
    if (traceFd >= 0) rawWrite(traceFd, std::string(name) + "\n");
    for (int i = 0; i < failureCount; ++i) {
        if (failures[i].call == call && std::strcmp(failures[i].name, name) == 0) {
            errno = failures[i].error;
            return true;
        }
    }
    return false;
}

bool console(int fd) { return fd >= 0 && fd <= 2; }
bool console(FILE* stream) { return stream == nullptr || console(fileno(stream)); }
bool failingOn(int fd, const char* name) { return !console(fd) && failing(name); }
bool failingOn(FILE* stream, const char* name) { return !console(stream) && failing(name); }

// A failed stdio call leaves the stream's error indicator set, as a real one does.
void markError(FILE* stream) { stream->_flags |= _IO_ERR_SEEN; }

std::atomic<bool> renamed{false};
std::atomic<unsigned long long> bytesRead{0};
std::atomic<long long> clockCalls{0};

// NARVO_SHIM_FLUSH_STEP: the flushes that returned.
std::atomic<long long> flushesReturned{0};
// NARVO_SHIM_FDATASYNC_HOLD: the descriptor of the flush under way, -1 for none, and whether
// the program has begun to wait for a thread; closing the descriptor or waiting for the
// flushing thread meanwhile is logged.
std::atomic<int> flushingFd{-1};
std::atomic<bool> joining{false};

void noteWhileFlushing(int fd, const char* what) {
    if (fd >= 0 && fd == flushingFd.load() && std::getenv("NARVO_SHIM_FDATASYNC_HOLD") != nullptr)
        logCall(what);
}

void sleepMilliseconds(long ms) {
    struct timespec pause = {ms / 1000, (ms % 1000) * 1000000};
    nanosleep(&pause, nullptr);
}

bool isTemporaryFile(int fd) {
    char link[64], path[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = syscall(SYS_readlinkat, AT_FDCWD, link, path, sizeof path - 1);
    if (n < 4) return false;
    return std::memcmp(path + n - 4, ".$$$", 4) == 0;
}

// The flushing thread as the program runs it: started, woken through a condition variable,
// back waiting for the next request, joined at the end.
std::atomic<int> threadsRunning{0};
std::atomic<long long> wakeUps{0};
std::atomic<int> threadsWaiting{0};

// Before a write of the temporary file: every flush asked for has been made and the flushing
// thread waits again, so that the next request cannot find one still under way.
void awaitFlushes(int fd) {
    if (std::getenv("NARVO_SHIM_FLUSH_STEP") == nullptr || !isTemporaryFile(fd)) return;
    for (int i = 0; i < 2000 && threadsRunning.load() > 0; ++i) {
        if (threadsWaiting.load() > 0 && flushesReturned.load() >= wakeUps.load()) return;
        sleepMilliseconds(1);
    }
}

// NARVO_SHIM_WRITE_DELAY_MS: a run that writes slowly, so that a signal finds it writing.
void delayWrite(int fd) {
    const char* delay = std::getenv("NARVO_SHIM_WRITE_DELAY_MS");
    if (delay == nullptr || !isTemporaryFile(fd)) return;
    sleepMilliseconds(std::strtol(delay, nullptr, 10));
}

ssize_t preadHook(int fd, void* data, size_t size, off_t offset, const char* name) {
    if (failingOn(fd, "pread")) return -1;
    if (std::getenv("NARVO_SHIM_PREAD_ERROR") != nullptr) {
        errno = EIO;
        return -1;
    }
    if (const char* spec = std::getenv("NARVO_SHIM_PREAD_RENAME");
        spec != nullptr && !renamed.exchange(true)) {
        std::string text = spec;
        size_t colon = text.find(':');
        if (colon != std::string::npos)
            syscall(SYS_renameat, AT_FDCWD, text.substr(0, colon).c_str(), AT_FDCWD,
                    text.substr(colon + 1).c_str());
    }
    using PreadFunction = ssize_t (*)(int, void*, size_t, off_t);
    static PreadFunction realPread = real<PreadFunction>(name);
    return realPread(fd, data, size, offset);
}

ssize_t writeHook(int fd, const void* data, size_t size, const char* name, off_t offset,
                  bool positioned) {
    if (failingOn(fd, name)) return -1;
    if (!console(fd)) {
        awaitFlushes(fd);
        delayWrite(fd);
    }
    ssize_t n;
    if (positioned) {
        using PwriteFunction = ssize_t (*)(int, const void*, size_t, off_t);
        static PwriteFunction realPwrite = real<PwriteFunction>("pwrite");
        n = realPwrite(fd, data, size, offset);
    } else {
        using WriteFunction = ssize_t (*)(int, const void*, size_t);
        static WriteFunction realWrite = real<WriteFunction>("write");
        n = realWrite(fd, data, size);
    }
    return n;
}

int statHook(const char* name, const char* function, const char* path, struct stat* info) {
    if (failing(name)) return -1;
    using StatFunction = int (*)(const char*, struct stat*);
    static StatFunction realStat = real<StatFunction>("stat");
    static StatFunction realLstat = real<StatFunction>("lstat");
    return (std::strcmp(function, "stat") == 0 ? realStat : realLstat)(path, info);
}

int openHook(const char* name, int dirfd, const char* path, int flags, mode_t mode) {
    if (failing(name)) return -1;
    return static_cast<int>(syscall(SYS_openat, dirfd, path, flags, mode));
}

mode_t modeArgument(int flags, va_list args) {
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE
               ? static_cast<mode_t>(va_arg(args, int))
               : 0;
}

}  // namespace

// One hook per C library function: counted under `name`, failed when chosen, else passed on.
#define NARVO_SHIM_PASS(ret, function, check, params, args)       \
    ret function params {                                         \
        if (check) return static_cast<ret>(-1);                   \
        using Function = ret(*) params;                           \
        static Function realFunction = real<Function>(#function); \
        return realFunction args;                                 \
    }

extern "C" {

// Opening, creating and linking files and directories. The variadic ones take their mode
// only where the flags create a file.
#define NARVO_SHIM_COMMA ,
#define NARVO_SHIM_OPEN(function, name, dirParameter, dirArgument) \
    int function(dirParameter const char* path, int flags, ...) {  \
        va_list args;                                              \
        va_start(args, flags);                                     \
        mode_t mode = modeArgument(flags, args);                   \
        va_end(args);                                              \
        return openHook(name, dirArgument, path, flags, mode);     \
    }
NARVO_SHIM_OPEN(open, "open", , AT_FDCWD)
NARVO_SHIM_OPEN(open64, "open", , AT_FDCWD)
NARVO_SHIM_OPEN(openat, "openat", int dirfd NARVO_SHIM_COMMA, dirfd)
NARVO_SHIM_OPEN(openat64, "openat", int dirfd NARVO_SHIM_COMMA, dirfd)
int __open_2(const char* path, int flags) { return openHook("open", AT_FDCWD, path, flags, 0); }
int __open64_2(const char* path, int flags) { return openHook("open", AT_FDCWD, path, flags, 0); }
int __openat_2(int dirfd, const char* path, int flags) {
    return openHook("openat", dirfd, path, flags, 0);
}
int __openat64_2(int dirfd, const char* path, int flags) {
    return openHook("openat", dirfd, path, flags, 0);
}
int creat(const char* path, mode_t mode) {
    return openHook("creat", AT_FDCWD, path, O_WRONLY | O_CREAT | O_TRUNC, mode);
}

int close(int fd) {
    using CloseFunction = int (*)(int);
    static CloseFunction realClose = real<CloseFunction>("close");
    noteWhileFlushing(fd, "close while flushing");
    // A close that reports an error has released the descriptor all the same.
    if (failingOn(fd, "close")) {
        int error = errno;
        realClose(fd);
        errno = error;
        return -1;
    }
    return realClose(fd);
}

NARVO_SHIM_PASS(int, rename, (logCall("rename"), failing("rename")),
                (const char* from, const char* to), (from, to))
NARVO_SHIM_PASS(int, renameat, (logCall("rename"), failing("renameat")),
                (int fromDir, const char* from, int toDir, const char* to),
                (fromDir, from, toDir, to))
NARVO_SHIM_PASS(int, renameat2, (logCall("rename"), failing("renameat2")),
                (int fromDir, const char* from, int toDir, const char* to, unsigned flags),
                (fromDir, from, toDir, to, flags))
NARVO_SHIM_PASS(int, link, failing("link"), (const char* from, const char* to), (from, to))
NARVO_SHIM_PASS(int, linkat, failing("linkat"),
                (int fromDir, const char* from, int toDir, const char* to, int flags),
                (fromDir, from, toDir, to, flags))
NARVO_SHIM_PASS(int, symlink, failing("symlink"), (const char* from, const char* to), (from, to))
NARVO_SHIM_PASS(int, unlink, failing("unlink"), (const char* path), (path))
NARVO_SHIM_PASS(int, unlinkat, failing("unlinkat"), (int dirfd, const char* path, int flags),
                (dirfd, path, flags))
NARVO_SHIM_PASS(int, remove, failing("remove"), (const char* path), (path))
NARVO_SHIM_PASS(int, mkdir, failing("mkdir"), (const char* path, mode_t mode), (path, mode))
NARVO_SHIM_PASS(int, mkdirat, failing("mkdirat"), (int dirfd, const char* path, mode_t mode),
                (dirfd, path, mode))
NARVO_SHIM_PASS(ssize_t, readlink, failing("readlink"),
                (const char* path, char* buffer, size_t size), (path, buffer, size))
NARVO_SHIM_PASS(ssize_t, readlinkat, failing("readlinkat"),
                (int dirfd, const char* path, char* buffer, size_t size),
                (dirfd, path, buffer, size))
NARVO_SHIM_PASS(int, access, failing("access"), (const char* path, int how), (path, how))
NARVO_SHIM_PASS(int, faccessat, failing("faccessat"),
                (int dirfd, const char* path, int how, int flags), (dirfd, path, how, flags))

char* realpath(const char* path, char* resolved) {
    if (failing("realpath")) return nullptr;
    using RealpathFunction = char* (*)(const char*, char*);
    static RealpathFunction realRealpath = real<RealpathFunction>("realpath");
    return realRealpath(path, resolved);
}

DIR* opendir(const char* path) {
    if (failing("opendir")) return nullptr;
    using OpendirFunction = DIR* (*)(const char*);
    static OpendirFunction realOpendir = real<OpendirFunction>("opendir");
    return realOpendir(path);
}
DIR* fdopendir(int fd) {
    if (failingOn(fd, "fdopendir")) return nullptr;
    using FdopendirFunction = DIR* (*)(int);
    static FdopendirFunction realFdopendir = real<FdopendirFunction>("fdopendir");
    return realFdopendir(fd);
}
NARVO_SHIM_PASS(int, closedir, failing("closedir"), (DIR * dir), (dir))

// The state of files.
int stat(const char* path, struct stat* info) { return statHook("stat", "stat", path, info); }
int stat64(const char* path, struct stat64* info) {
    return statHook("stat", "stat", path, reinterpret_cast<struct stat*>(info));
}
int lstat(const char* path, struct stat* info) { return statHook("lstat", "lstat", path, info); }
int lstat64(const char* path, struct stat64* info) {
    return statHook("lstat", "lstat", path, reinterpret_cast<struct stat*>(info));
}
int fstat(int fd, struct stat* info) {
    if (failingOn(fd, "fstat")) return -1;
    return rawFstat(fd, info);
}
int fstat64(int fd, struct stat64* info) {
    if (failingOn(fd, "fstat")) return -1;
    return rawFstat(fd, reinterpret_cast<struct stat*>(info));
}
int fstatat(int dirfd, const char* path, struct stat* info, int flags) {
    if (failing("fstatat")) return -1;
    return static_cast<int>(syscall(SYS_newfstatat, dirfd, path, info, flags));
}
int fstatat64(int dirfd, const char* path, struct stat64* info, int flags) {
    if (failing("fstatat")) return -1;
    return static_cast<int>(syscall(SYS_newfstatat, dirfd, path, info, flags));
}
NARVO_SHIM_PASS(int, statx, failing("statx"),
                (int dirfd, const char* path, int flags, unsigned mask, struct statx* info),
                (dirfd, path, flags, mask, info))

// Descriptors.
static int fcntlHook(int fd, int command, void* argument) {
    if (failingOn(fd, "fcntl")) return -1;
    using FcntlFunction = int (*)(int, int, ...);
    static FcntlFunction realFcntl = real<FcntlFunction>("fcntl");
    return realFcntl(fd, command, argument);
}
// One pointer-sized argument, as the C library's own wrapper passes on.
#define NARVO_SHIM_FCNTL(function)               \
    int function(int fd, int command, ...) {     \
        va_list args;                            \
        va_start(args, command);                 \
        void* argument = va_arg(args, void*);    \
        va_end(args);                            \
        return fcntlHook(fd, command, argument); \
    }
NARVO_SHIM_FCNTL(fcntl)
NARVO_SHIM_FCNTL(fcntl64)
int ioctl(int fd, unsigned long request, ...) {
    va_list args;
    va_start(args, request);
    void* argument = va_arg(args, void*);
    va_end(args);
    if (failingOn(fd, "ioctl")) return -1;
    using IoctlFunction = int (*)(int, unsigned long, ...);
    static IoctlFunction realIoctl = real<IoctlFunction>("ioctl");
    return realIoctl(fd, request, argument);
}
NARVO_SHIM_PASS(int, flock, failingOn(fd, "flock"), (int fd, int operation), (fd, operation))
NARVO_SHIM_PASS(int, dup, failingOn(fd, "dup"), (int fd), (fd))
NARVO_SHIM_PASS(off_t, lseek, failingOn(fd, "lseek"), (int fd, off_t offset, int whence),
                (fd, offset, whence))
NARVO_SHIM_PASS(off_t, lseek64, failingOn(fd, "lseek"), (int fd, off_t offset, int whence),
                (fd, offset, whence))
NARVO_SHIM_PASS(int, ftruncate, failingOn(fd, "ftruncate"), (int fd, off_t size), (fd, size))
NARVO_SHIM_PASS(int, fallocate, failingOn(fd, "fallocate"),
                (int fd, int how, off_t offset, off_t size), (fd, how, offset, size))
NARVO_SHIM_PASS(int, fchmod, failingOn(fd, "fchmod"), (int fd, mode_t mode), (fd, mode))
NARVO_SHIM_PASS(int, fchown, failingOn(fd, "fchown"), (int fd, uid_t user, gid_t group),
                (fd, user, group))
NARVO_SHIM_PASS(int, fchmodat, failing("fchmodat"),
                (int dirfd, const char* path, mode_t mode, int flags), (dirfd, path, mode, flags))
NARVO_SHIM_PASS(int, fchownat, failing("fchownat"),
                (int dirfd, const char* path, uid_t user, gid_t group, int flags),
                (dirfd, path, user, group, flags))
NARVO_SHIM_PASS(int, chmod, failing("chmod"), (const char* path, mode_t mode), (path, mode))
NARVO_SHIM_PASS(int, chown, failing("chown"), (const char* path, uid_t user, gid_t group),
                (path, user, group))
NARVO_SHIM_PASS(int, sync_file_range, failingOn(fd, "sync_file_range"),
                (int fd, off64_t offset, off64_t size, unsigned int flags),
                (fd, offset, size, flags))
NARVO_SHIM_PASS(ssize_t, getrandom, failing("getrandom"),
                (void* data, size_t size, unsigned int flags), (data, size, flags))

// Extended attributes.
NARVO_SHIM_PASS(ssize_t, flistxattr, failingOn(fd, "flistxattr"),
                (int fd, char* names, size_t size), (fd, names, size))
ssize_t fgetxattr(int fd, const char* name, void* value, size_t size) {
    if (failingOn(fd, "fgetxattr")) return -1;
    // NARVO_SHIM_FGETXATTR_VALUE=name:hex: the attribute reads as those bytes (from files other
    // than the temporary one).
    if (const char* spec = std::getenv("NARVO_SHIM_FGETXATTR_VALUE");
        spec != nullptr && !isTemporaryFile(fd)) {
        const char* colon = std::strchr(spec, ':');
        if (colon != nullptr && std::strncmp(spec, name, static_cast<size_t>(colon - spec)) == 0 &&
            name[colon - spec] == '\0') {
            const std::string hex = colon + 1;
            const size_t length = hex.size() / 2;
            if (size == 0) return static_cast<ssize_t>(length);
            if (size < length) {
                errno = ERANGE;
                return -1;
            }
            for (size_t i = 0; i < length; ++i)
                static_cast<unsigned char*>(value)[i] =
                    static_cast<unsigned char>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
            return static_cast<ssize_t>(length);
        }
    }
    using GetFunction = ssize_t (*)(int, const char*, void*, size_t);
    static GetFunction realGet = real<GetFunction>("fgetxattr");
    return realGet(fd, name, value, size);
}
NARVO_SHIM_PASS(int, fremovexattr, failingOn(fd, "fremovexattr"), (int fd, const char* name),
                (fd, name))
NARVO_SHIM_PASS(ssize_t, listxattr, failing("listxattr"),
                (const char* path, char* names, size_t size), (path, names, size))
NARVO_SHIM_PASS(ssize_t, llistxattr, failing("llistxattr"),
                (const char* path, char* names, size_t size), (path, names, size))
NARVO_SHIM_PASS(ssize_t, getxattr, failing("getxattr"),
                (const char* path, const char* name, void* value, size_t size),
                (path, name, value, size))
NARVO_SHIM_PASS(ssize_t, lgetxattr, failing("lgetxattr"),
                (const char* path, const char* name, void* value, size_t size),
                (path, name, value, size))
NARVO_SHIM_PASS(int, setxattr, failing("setxattr"),
                (const char* path, const char* name, const void* value, size_t size, int flags),
                (path, name, value, size, flags))
NARVO_SHIM_PASS(int, lsetxattr, failing("lsetxattr"),
                (const char* path, const char* name, const void* value, size_t size, int flags),
                (path, name, value, size, flags))

int fsetxattr(int fd, const char* name, const void* value, size_t size, int flags) {
    if (failingOn(fd, "fsetxattr")) return -1;
    const char* refused = std::getenv("NARVO_SHIM_FSETXATTR_ERROR");
    if (refused != nullptr && std::strcmp(refused, name) == 0) {
        errno = EPERM;
        return -1;
    }
    using SetFunction = int (*)(int, const char*, const void*, size_t, int);
    static SetFunction realSet = real<SetFunction>("fsetxattr");
    return realSet(fd, name, value, size, flags);
}

// Reading, writing and syncing.
ssize_t read(int fd, void* data, size_t size) {
    if (failingOn(fd, "read")) return -1;
    using ReadFunction = ssize_t (*)(int, void*, size_t);
    static ReadFunction realRead = real<ReadFunction>("read");
    const char* limitText = std::getenv("NARVO_SHIM_READ_ERROR_AFTER");
    struct stat info {};
    if (limitText == nullptr || rawFstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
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

ssize_t pread(int fd, void* data, size_t size, off_t offset) {
    return preadHook(fd, data, size, offset, "pread");
}
ssize_t pread64(int fd, void* data, size_t size, off_t offset) {
    return preadHook(fd, data, size, offset, "pread64");
}
ssize_t write(int fd, const void* data, size_t size) {
    return writeHook(fd, data, size, "write", 0, false);
}
ssize_t pwrite(int fd, const void* data, size_t size, off_t offset) {
    return writeHook(fd, data, size, "pwrite", offset, true);
}
ssize_t pwrite64(int fd, const void* data, size_t size, off_t offset) {
    return writeHook(fd, data, size, "pwrite", offset, true);
}

int fsync(int fd) {
    struct stat info {};
    bool directory = rawFstat(fd, &info) == 0 && S_ISDIR(info.st_mode);
    logCall(directory ? "fsync directory" : "fsync file");
    if (failingOn(fd, "fsync")) return -1;
    if (!directory && std::getenv("NARVO_SHIM_FSYNC_ERROR") != nullptr) {
        errno = EIO;
        return -1;
    }
    using FsyncFunction = int (*)(int);
    static FsyncFunction realFsync = real<FsyncFunction>("fsync");
    return realFsync(fd);
}

int fdatasync(int fd) {
    if (std::getenv("NARVO_SHIM_FLUSH_STEP") != nullptr) {
        struct stat info {};
        logCall("fdatasync " + std::to_string(rawFstat(fd, &info) == 0 ? info.st_size : -1));
    } else {
        logCall("fdatasync");
    }
    flushingFd = fd;
    if (std::getenv("NARVO_SHIM_FDATASYNC_HOLD") != nullptr)
        for (int i = 0; i < 10000 && !joining.load(); ++i) sleepMilliseconds(1);
    int result;
    if (failingOn(fd, "fdatasync")) {
        result = -1;
    } else if (std::getenv("NARVO_SHIM_FDATASYNC_ERROR") != nullptr) {
        errno = EIO;
        result = -1;
    } else {
        using FdatasyncFunction = int (*)(int);
        static FdatasyncFunction realFdatasync = real<FdatasyncFunction>("fdatasync");
        result = realFdatasync(fd);
    }
    flushingFd = -1;
    ++flushesReturned;
    return result;
}

NARVO_SHIM_PASS(int, syncfs, failingOn(fd, "syncfs"), (int fd), (fd))

// Buffered streams: the C library's own descriptor calls inside them are not seen above.
FILE* fopen(const char* path, const char* mode) {
    if (failing("fopen")) return nullptr;
    using FopenFunction = FILE* (*)(const char*, const char*);
    static FopenFunction realFopen = real<FopenFunction>("fopen");
    return realFopen(path, mode);
}
FILE* fopen64(const char* path, const char* mode) {
    if (failing("fopen")) return nullptr;
    using FopenFunction = FILE* (*)(const char*, const char*);
    static FopenFunction realFopen = real<FopenFunction>("fopen64");
    return realFopen(path, mode);
}
FILE* fdopen(int fd, const char* mode) {
    if (failingOn(fd, "fdopen")) return nullptr;
    using FdopenFunction = FILE* (*)(int, const char*);
    static FdopenFunction realFdopen = real<FdopenFunction>("fdopen");
    return realFdopen(fd, mode);
}
int fclose(FILE* stream) {
    using FcloseFunction = int (*)(FILE*);
    static FcloseFunction realFclose = real<FcloseFunction>("fclose");
    if (stream != nullptr) noteWhileFlushing(fileno(stream), "close while flushing");
    // As close: the stream is gone even when its close reports an error.
    if (failingOn(stream, "fclose")) {
        int error = errno;
        realFclose(stream);
        errno = error;
        return EOF;
    }
    return realFclose(stream);
}
size_t fread(void* data, size_t size, size_t count, FILE* stream) {
    if (failingOn(stream, "fread")) {
        markError(stream);
        return 0;
    }
    using FreadFunction = size_t (*)(void*, size_t, size_t, FILE*);
    static FreadFunction realFread = real<FreadFunction>("fread");
    return realFread(data, size, count, stream);
}
size_t fwrite(const void* data, size_t size, size_t count, FILE* stream) {
    if (failingOn(stream, "fwrite")) {
        markError(stream);
        return 0;
    }
    if (!console(stream)) {
        awaitFlushes(fileno(stream));
        delayWrite(fileno(stream));
    }
    using FwriteFunction = size_t (*)(const void*, size_t, size_t, FILE*);
    static FwriteFunction realFwrite = real<FwriteFunction>("fwrite");
    return realFwrite(data, size, count, stream);
}
int fflush(FILE* stream) {
    if (stream != nullptr && failingOn(stream, "fflush")) {
        markError(stream);
        return EOF;
    }
    using FflushFunction = int (*)(FILE*);
    static FflushFunction realFflush = real<FflushFunction>("fflush");
    return realFflush(stream);
}
NARVO_SHIM_PASS(int, fseek, failingOn(stream, "fseek"), (FILE * stream, long offset, int whence),
                (stream, offset, whence))
NARVO_SHIM_PASS(int, fseeko, failingOn(stream, "fseek"), (FILE * stream, off_t offset, int whence),
                (stream, offset, whence))
NARVO_SHIM_PASS(int, fseeko64, failingOn(stream, "fseek"),
                (FILE * stream, off_t offset, int whence), (stream, offset, whence))
NARVO_SHIM_PASS(long, ftell, failingOn(stream, "ftell"), (FILE * stream), (stream))
int fputs(const char* text, FILE* stream) {
    if (failingOn(stream, "fputs")) {
        markError(stream);
        return EOF;
    }
    using FputsFunction = int (*)(const char*, FILE*);
    static FputsFunction realFputs = real<FputsFunction>("fputs");
    return realFputs(text, stream);
}
int fputc(int c, FILE* stream) {
    if (failingOn(stream, "fputc")) {
        markError(stream);
        return EOF;
    }
    using FputcFunction = int (*)(int, FILE*);
    static FputcFunction realFputc = real<FputcFunction>("fputc");
    return realFputc(c, stream);
}

// Threads: the flushing thread may not start; its start, wake-ups, waits and end are
// followed for NARVO_SHIM_FLUSH_STEP.
int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                   void* argument) {
    if (failing("pthread_create")) return errno;
    using CreateFunction = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static CreateFunction realCreate = real<CreateFunction>("pthread_create");
    int result = realCreate(thread, attributes, start, argument);
    if (result == 0) ++threadsRunning;
    return result;
}
int pthread_join(pthread_t thread, void** value) {
    using JoinFunction = int (*)(pthread_t, void**);
    static JoinFunction realJoin = real<JoinFunction>("pthread_join");
    noteWhileFlushing(flushingFd.load(), "join while flushing");
    joining = true;
    int result = realJoin(thread, value);
    if (result == 0) --threadsRunning;
    return result;
}
int pthread_cond_signal(pthread_cond_t* condition) {
    using SignalFunction = int (*)(pthread_cond_t*);
    static SignalFunction realSignal =
        reinterpret_cast<SignalFunction>(dlvsym(RTLD_NEXT, "pthread_cond_signal", "GLIBC_2.3.2"));
    ++wakeUps;
    return realSignal(condition);
}
int pthread_cond_wait(pthread_cond_t* condition, pthread_mutex_t* mutex) {
    using WaitFunction = int (*)(pthread_cond_t*, pthread_mutex_t*);
    static WaitFunction realWait =
        reinterpret_cast<WaitFunction>(dlvsym(RTLD_NEXT, "pthread_cond_wait", "GLIBC_2.3.2"));
    ++threadsWaiting;
    int result = realWait(condition, mutex);
    --threadsWaiting;
    return result;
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

}  // extern "C"
