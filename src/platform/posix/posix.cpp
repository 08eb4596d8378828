// The POSIX implementation of the platform layer (Linux; the calls that only Linux has sit
// behind a check, so that other POSIX systems need only their build files). In this order:
// the program and its console, names, open files, interrupts.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__linux__)
#include <sys/random.h>
#include <sys/xattr.h>
#define NARVO_HAVE_GETRANDOM 1
#define NARVO_HAVE_LINUX_XATTR 1
#define NARVO_HAVE_SYNC_FILE_RANGE 1
#define NARVO_HAVE_FDATASYNC 1
#endif

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/platform.h"

namespace narvo::platform {

// ---- The program and its console ----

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

// ---- Names ----

const char* const kNameSeparators = "/";
const bool kReplacingNeedsFilesClosed = false;

namespace {

FileIdentity identityFrom(const struct stat& info) {
    FileIdentity identity;
    identity.device = info.st_dev;
    identity.inode = info.st_ino;
    identity.size = static_cast<uint64_t>(info.st_size);
#if defined(__APPLE__)
    identity.modifiedSeconds = info.st_mtimespec.tv_sec;
    identity.modifiedNanoseconds = info.st_mtimespec.tv_nsec;
#else
    identity.modifiedSeconds = info.st_mtim.tv_sec;
    identity.modifiedNanoseconds = info.st_mtim.tv_nsec;
#endif
    return identity;
}

std::string directoryOf(const std::string& name) {
    size_t slash = name.rfind('/');
    return slash == std::string::npos ? std::string(".") : name.substr(0, slash + 1);
}

// The kernel's rule for protected symbolic links: a link in a sticky, world-writable directory
// (such as /tmp) is followed only when its owner is the caller or owns the directory.
// Otherwise another user could make the result replace any file the caller may write.
bool followingIsSafe(const std::string& link) {
    struct stat linkInfo {};
    if (lstat(link.c_str(), &linkInfo) != 0 || !S_ISLNK(linkInfo.st_mode)) return true;
    struct stat directory {};
    if (stat(directoryOf(link).c_str(), &directory) != 0) return false;
    bool shared = (directory.st_mode & S_ISVTX) != 0 && (directory.st_mode & S_IWOTH) != 0;
    return !shared || linkInfo.st_uid == geteuid() || linkInfo.st_uid == directory.st_uid;
}

}  // namespace

NameKind kindOf(const std::string& name) {
    struct stat info {};
    if (stat(name.c_str(), &info) != 0) return NameKind::missing;
    if (S_ISDIR(info.st_mode)) return NameKind::directory;
    return S_ISREG(info.st_mode) ? NameKind::regular : NameKind::other;
}

bool identityAtName(const std::string& name, FileIdentity& identity) {
    struct stat info {};
    if (stat(name.c_str(), &info) != 0) return false;
    identity = identityFrom(info);
    return true;
}

std::FILE* openForReading(const std::string& name) { return std::fopen(name.c_str(), "rb"); }

bool writableIfExists(const std::string& name) {
    struct stat info {};
    if (stat(name.c_str(), &info) != 0) return true;  // a new target
    if ((info.st_mode & 0222) == 0) return false;     // read-only, also for root
    int fd = open(name.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    close(fd);
    return true;
}

bool replacedFileName(const std::string& target, std::string& replaced) {
    if (!followingIsSafe(target)) return false;
    replaced = target;
    struct stat info {};
    if (lstat(target.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return true;
    char* resolved = realpath(target.c_str(), nullptr);
    if (resolved == nullptr) return true;
    replaced = resolved;
    std::free(resolved);
    return true;
}

bool replaceFile(const std::string& temporary, const std::string& replaced) {
    return std::rename(temporary.c_str(), replaced.c_str()) == 0;
}

bool removeFile(const std::string& name) { return unlink(name.c_str()) == 0; }

void syncDirectoryOf(const std::string& name) {
    int fd = open(directoryOf(name).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

uint32_t randomValue() {
    uint32_t value = 0;
#if defined(NARVO_HAVE_GETRANDOM)
    if (getrandom(&value, sizeof value, 0) == static_cast<ssize_t>(sizeof value)) return value;
#else
    arc4random_buf(&value, sizeof value);
    return value;
#endif
    return static_cast<uint32_t>(std::rand()) ^ static_cast<uint32_t>(getpid()) << 16;
}

// ---- Open files ----

OpenResult openSource(const std::string& name, std::FILE*& stream, FileIdentity& identity) {
    // Non-blocking, so that a pipe put in place of the file cannot hold the open.
    int fd = open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return OpenResult::failed;
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        close(fd);
        return OpenResult::notRegular;
    }
    stream = fdopen(fd, "rb");
    if (stream == nullptr) {
        close(fd);
        return OpenResult::failed;
    }
    identity = identityFrom(info);
    // The BitReader moves whole blocks itself; a second buffer would only split them.
    std::setvbuf(stream, nullptr, _IONBF, 0);
    return OpenResult::opened;
}

bool identityOf(std::FILE* stream, FileIdentity& identity) {
    struct stat info {};
    if (fstat(fileno(stream), &info) != 0) return false;
    identity = identityFrom(info);
    return true;
}

bool tryLock(std::FILE* stream, bool exclusive) {
#if defined(LOCK_NB)
    return flock(fileno(stream), (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0;
#else
    // Without flock: a record lock over the whole file (which needs the file open for
    // writing to be exclusive).
    struct flock whole {};
    whole.l_type = exclusive ? F_WRLCK : F_RDLCK;
    whole.l_whence = SEEK_SET;
    return fcntl(fileno(stream), F_SETLK, &whole) == 0;
#endif
}

std::FILE* openReplaced(const std::string& name, bool& inUse) {
    inUse = false;
    int fd = open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    std::FILE* stream = fdopen(fd, "rb");
    if (stream == nullptr) close(fd);
    return stream;
}

CreateResult createTemporary(const std::string& name, std::FILE*& stream) {
    int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return errno == EEXIST ? CreateResult::exists : CreateResult::failed;
    stream = fdopen(fd, "wb");
    if (stream == nullptr) {
        close(fd);
        unlink(name.c_str());
        return CreateResult::failed;
    }
    // The BitWriter hands over whole blocks; each becomes one write.
    std::setvbuf(stream, nullptr, _IONBF, 0);
    return CreateResult::created;
}

std::FILE* reopenTemporary(const std::string& name) {
    int fd = open(name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    std::FILE* stream = fd >= 0 ? fdopen(fd, "rb+") : nullptr;
    if (stream == nullptr && fd >= 0) close(fd);
    return stream;
}

int64_t readSome(int fd, uint8_t* data, size_t size) {
    for (;;) {
        ssize_t n = ::read(fd, data, size);
        if (n >= 0 || errno != EINTR) return n;
    }
}

int64_t readSomeAt(int fd, uint8_t* data, size_t size, uint64_t offset) {
    for (;;) {
        ssize_t n = pread(fd, data, size, static_cast<off_t>(offset));
        if (n >= 0 || errno != EINTR) return n;
    }
}

void startWriteBack(int fd, uint64_t offset, uint64_t length) {
#if defined(NARVO_HAVE_SYNC_FILE_RANGE)
    sync_file_range(fd, static_cast<off64_t>(offset), static_cast<off64_t>(length),
                    SYNC_FILE_RANGE_WRITE);
#else
    (void)fd, (void)offset, (void)length;  // only a hint: the final fsync does the work
#endif
}

bool syncData(int fd) {
    int result;
    do {
#if defined(NARVO_HAVE_FDATASYNC)
        result = fdatasync(fd);
#else
        result = fsync(fd);
#endif
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

bool syncAll(int fd) { return fsync(fd) == 0; }

namespace {

#if defined(NARVO_HAVE_LINUX_XATTR)
// The owning group's effective permission bits (as mode group bits) from an access ACL in
// its extended attribute form, or 0 when it cannot be read: the group entry limited by the
// mask, never the mask alone, which is what stat shows as group bits of a file with an ACL.
mode_t owningGroupBits(const std::vector<char>& acl) {
    constexpr size_t kHeader = 4, kEntry = 8;
    constexpr uint16_t kGroupObject = 0x04, kMask = 0x10;
    if (acl.size() < kHeader || (acl.size() - kHeader) % kEntry != 0) return 0;
    unsigned group = 0, mask = 7;
    bool haveGroup = false;
    for (size_t at = kHeader; at + kEntry <= acl.size(); at += kEntry) {
        auto byte = [&](size_t i) {
            return static_cast<unsigned>(static_cast<uint8_t>(acl[at + i]));
        };
        unsigned tag = byte(0) | byte(1) << 8;
        unsigned permissions = (byte(2) | byte(3) << 8) & 7;
        if (tag == kGroupObject) {
            group = permissions;
            haveGroup = true;
        } else if (tag == kMask) {
            mask = permissions;
        }
    }
    return haveGroup ? static_cast<mode_t>((group & mask) << 3) : 0;
}

std::vector<char> readAttribute(int fd, const char* name) {
    for (int attempt = 0; attempt < 4; ++attempt) {
        ssize_t size = fgetxattr(fd, name, nullptr, 0);
        if (size < 0) return {};
        std::vector<char> value(static_cast<size_t>(size));
        ssize_t got = fgetxattr(fd, name, value.data(), value.size());
        if (got >= 0) {
            value.resize(static_cast<size_t>(got));
            return value;
        }
        if (errno != ERANGE) return {};
    }
    return {};
}

// Copies every extended attribute of the replaced file, its access ACL among them. Should the
// ACL not go over, the new file falls back to the old mode with the owning group's own
// permission bits, so that it is never more open than the file it replaces.
void copyExtendedAttributes(int from, int to, mode_t oldMode) {
    ssize_t size = flistxattr(from, nullptr, 0);
    if (size <= 0) return;
    std::vector<char> names(static_cast<size_t>(size));
    size = flistxattr(from, names.data(), names.size());
    if (size <= 0) return;
    names.resize(static_cast<size_t>(size));
    for (size_t at = 0; at < names.size();) {
        const char* name = names.data() + at;
        size_t length = strnlen(name, names.size() - at);
        at += length + 1;
        bool isAcl = std::strcmp(name, "system.posix_acl_access") == 0;
        std::vector<char> value = readAttribute(from, name);
        bool copied =
            (!value.empty() || !isAcl) && fsetxattr(to, name, value.data(), value.size(), 0) == 0;
        if (isAcl && !copied) fchmod(to, (oldMode & 0707) | owningGroupBits(value));
    }
}
#else
// Extended attributes and ACLs of other systems are not copied: the mode and owner are.
void copyExtendedAttributes(int, int, mode_t) {}
#endif

}  // namespace

void takeOverPermissions(int fd, int replaced) {
    struct stat info {};
    if (replaced >= 0 && fstat(replaced, &info) == 0 && S_ISREG(info.st_mode)) {
        if (fchown(fd, info.st_uid, info.st_gid) != 0) {
            // Not allowed to give the file away: it keeps this user's ownership.
        }
        fchmod(fd, info.st_mode & 0777);
        copyExtendedAttributes(replaced, fd, info.st_mode & 0777);
        return;
    }
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
}

// ---- Interrupts ----
// Removal of the temporary file when a signal stops the process part way (Ctrl-C, a kill, a
// closed terminal, a timer or CPU limit, a crash): the fatal path cannot run then, and a stray
// file of the size of the output would stay next to the target. The name has to be kept where
// a signal handler can reach it, so this is the one piece of process-wide state of a run.

namespace {

// A copy of the name made outside any handler; a handler only reads the pointer.
std::atomic<char*> pendingTemporary{nullptr};
static_assert(std::atomic<char*>::is_always_lock_free, "handlers need a lock-free pointer");

// Signals sent from outside or by timers and limits: these can be held back for a moment.
constexpr int kAsynchronousSignals[] = {SIGHUP,    SIGINT,    SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2,
                                        SIGALRM,   SIGVTALRM, SIGPROF, SIGXCPU, SIGIO,
#if defined(SIGPWR)
                                        SIGPWR,
#endif
#if defined(SIGSTKFLT)
                                        SIGSTKFLT,
#endif
                                        SIGTRAP,   SIGABRT};
// Signals of a fault in the process itself: never held back, but still cleaned up after.
constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGSYS};

// The real-time signals, where the system has them.
#if defined(SIGRTMIN)
#define NARVO_SIGRTMIN SIGRTMIN
#define NARVO_SIGRTMAX SIGRTMAX
#else
#define NARVO_SIGRTMIN 1
#define NARVO_SIGRTMAX 0
#endif

extern "C" void removeTemporaryAndStop(int signal) {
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
    for (int signal = NARVO_SIGRTMIN; signal <= NARVO_SIGRTMAX; ++signal) sigaddset(&set, signal);
    return set;
}

void handle(int signal) {
    struct sigaction action {};
    action.sa_handler = removeTemporaryAndStop;
    // One clean-up at a time: no other terminating signal interrupts the handler.
    action.sa_mask = asynchronousSignals();
    sigaction(signal, &action, nullptr);
}

static_assert(sizeof(sigset_t) <= 128, "the saved signal mask must fit its place");

}  // namespace

void removeTemporaryOnInterrupts() {
    for (int signal : kAsynchronousSignals) handle(signal);
    for (int signal : kFaultSignals) handle(signal);
    for (int signal = NARVO_SIGRTMIN; signal <= NARVO_SIGRTMAX; ++signal) handle(signal);
}

void noteTemporaryFile(const std::string& name) {
    char* copy = static_cast<char*>(std::malloc(name.size() + 1));
    if (copy != nullptr) std::memcpy(copy, name.c_str(), name.size() + 1);
    std::free(pendingTemporary.exchange(copy));
}

void forgetTemporaryFile() { std::free(pendingTemporary.exchange(nullptr)); }

InterruptBlock::InterruptBlock() {
    sigset_t set = asynchronousSignals();
    sigprocmask(SIG_BLOCK, &set, new (previous_) sigset_t);
}

InterruptBlock::~InterruptBlock() {
    sigprocmask(SIG_SETMASK, reinterpret_cast<sigset_t*>(previous_), nullptr);
}

ThreadStartMask::ThreadStartMask() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, new (previous_) sigset_t);
}

ThreadStartMask::~ThreadStartMask() {
    pthread_sigmask(SIG_SETMASK, reinterpret_cast<sigset_t*>(previous_), nullptr);
}

}  // namespace narvo::platform
