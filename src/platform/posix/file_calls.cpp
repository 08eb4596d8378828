// POSIX implementation of the driver's file calls, with the Linux-only ones (O_PATH, the
// file system flags, sync_file_range, getrandom) behind checks.
#include "platform/posix/file_calls.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#if defined(__linux__)
#include <linux/fs.h>
#include <sys/random.h>
#endif

namespace narvo::files {

namespace {

#if defined(O_PATH)
// Thin wrappers that turn system calls into a bool, a descriptor or a small enum, mostly leaving
// errno for the caller to decide on. A caller first opens a directory, then passes that descriptor
// to the calls that look up, create, rename or remove an entry, so the work stays in that
// directory even if its path is changed meanwhile. Entries opened without waiting go through
// makeBlocking before ordinary stream use. No state is kept between calls; descriptors returned
// belong to the caller.
constexpr int kLookupOnly = O_PATH;
#else
// Unlike O_PATH, this needs read permission on the directory, so one that may only be searched
// cannot be opened.
constexpr int kLookupOnly = O_RDONLY;
#endif

// The attribute calls of Linux; macOS has the same ones with a position and options more.
#if defined(__APPLE__)
constexpr int kNoAttribute = ENOATTR;
ssize_t listNames(int fd, char* names, size_t size) { return flistxattr(fd, names, size, 0); }
ssize_t getValue(int fd, const char* name, void* value, size_t size) {
    return fgetxattr(fd, name, value, size, 0, 0);
}
int setValue(int fd, const char* name, const void* value, size_t size) {
    return fsetxattr(fd, name, value, size, 0, 0);
}
#else
constexpr int kNoAttribute = ENODATA;
ssize_t listNames(int fd, char* names, size_t size) { return flistxattr(fd, names, size); }
ssize_t getValue(int fd, const char* name, void* value, size_t size) {
    return fgetxattr(fd, name, value, size);
}
int setValue(int fd, const char* name, const void* value, size_t size) {
    return fsetxattr(fd, name, value, size, 0);
}
#endif

}  // namespace

int openCurrentDirectory() { return open(".", kLookupOnly | O_DIRECTORY | O_CLOEXEC); }

int openRootDirectory() { return open("/", kLookupOnly | O_DIRECTORY | O_CLOEXEC); }

int openSubdirectory(int at, const char* name) {
    // A link here fails with ENOTDIR or ELOOP, the two errors on which walkDirectories goes on to
    // readLink.
    return openat(at, name, kLookupOnly | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

int openForSync(int directory) {
    // Reopening "." through the descriptor reaches the same directory without its path; an O_PATH
    // descriptor itself cannot be used for fsync or ioctl.
    return openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

bool entryInfo(int directory, const char* name, struct stat& info) {
    return fstatat(directory, name, &info, AT_SYMLINK_NOFOLLOW) == 0;
}

bool openInfo(int fd, struct stat& info) { return fstat(fd, &info) == 0; }

bool readLink(int directory, const char* name, uid_t& owner, std::string& text) {
    char buffer[4096];
    ssize_t length;
    struct stat info {};
#if defined(O_PATH)
    // The link itself held open: its owner and its text are those of one object.
    int link = openat(directory, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (link < 0) return false;
    bool isLink = fstat(link, &info) == 0 && S_ISLNK(info.st_mode);
    // The empty name makes readlinkat read the link that the descriptor itself refers to.
    length = isLink ? readlinkat(link, "", buffer, sizeof buffer) : -1;
    // Saved because close may change errno; callers take EINVAL to mean that the entry is no link
    // and look at it again.
    int error = isLink ? errno : EINVAL;
    close(link);
    errno = error;
#else
    if (fstatat(directory, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (!S_ISLNK(info.st_mode)) {
        errno = EINVAL;
        return false;
    }
    length = readlinkat(directory, name, buffer, sizeof buffer);
#endif
    if (length < 0) return false;
    // readlinkat cuts a long text silently and adds no NUL, so a full buffer may be incomplete:
    // 4095 bytes are accepted, 4096 are refused.
    if (static_cast<size_t>(length) >= sizeof buffer) {
        errno = ENAMETOOLONG;
        return false;
    }
    owner = info.st_uid;
    text.assign(buffer, static_cast<size_t>(length));
    return true;
}

int openEntryForReading(const char* path) {
    return open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

int openEntryForUpdate(int directory, const char* name) {
    return openat(directory, name, O_RDWR | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
}

int createExclusive(int directory, const char* name) {
    // O_EXCL fails with EEXIST for any existing name, even a dangling link, and openTemporaryFile
    // then tries another. Mode 0600 keeps the content private until takeOverPermissions sets the
    // final mode.
    return openat(directory, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

bool makeBlocking(int fd) {
    int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

void closeDescriptor(int fd) {
    // Negative values are accepted, so callers can pass kNone or a failed open's result unchecked.
    if (fd >= 0) close(fd);
}

bool renameEntry(int directory, const char* from, const char* to) {
    return renameat(directory, from, directory, to) == 0;
}

bool removeEntry(int directory, const char* name) { return unlinkat(directory, name, 0) == 0; }

bool syncDescriptor(int fd) { return fsync(fd) == 0; }

void startWriteBack(int fd, uint64_t offset, uint64_t size) {
#if defined(SYNC_FILE_RANGE_WRITE)
    // The result is ignored since this only starts writing early; it makes nothing durable, which
    // still takes syncDescriptor.
    sync_file_range(fd, static_cast<off64_t>(offset), static_cast<off64_t>(size),
                    SYNC_FILE_RANGE_WRITE);
#else
    (void)fd, (void)offset, (void)size;
#endif
}

bool refusesRemovals(int directory) {
#if defined(FS_IOC_GETFLAGS)
    int flags = 0;
    if (ioctl(directory, FS_IOC_GETFLAGS, &flags) != 0) return false;
    return (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0;
#else
    (void)directory;
    return false;
#endif
}

// The lock belongs to the open file description, so a second open of the same file conflicts even
// within this process.
LockResult lockDescriptor(int fd, bool exclusive) {
    int result;
    do {
        result = flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result == 0) return LockResult::locked;
    if (errno == EWOULDBLOCK) return LockResult::heldByAnother;
    // Kept apart from failed because callers carry on without a lock where the file system offers
    // none.
    if (errno == ENOLCK || errno == EOPNOTSUPP || errno == ENOTSUP) return LockResult::unsupported;
    return LockResult::failed;
}

bool listAttributes(int fd, std::vector<char>& names) {
    for (int attempt = 0; attempt < 4; ++attempt) {
        ssize_t size = listNames(fd, nullptr, 0);
        if (size < 0 && (errno == ENOTSUP || errno == EOPNOTSUPP)) size = 0;
        if (size < 0) return false;
        names.resize(static_cast<size_t>(size));
        // Must return here: a second call with size 0 would only ask for the length again and fill
        // in no names.
        if (size == 0) return true;
        size = listNames(fd, names.data(), names.size());
        if (size >= 0) {
            // The list may have shrunk between the calls: with 40 bytes announced and 25 read, the
            // 15 stale ones are cut off.
            names.resize(static_cast<size_t>(size));
            return true;
        }
        if (errno != ERANGE) return false;  // ERANGE: the list grew meanwhile
    }
    return false;
}

AttributeRead readAttribute(int fd, const char* name, std::vector<char>& value) {
    // Size and value come from separate calls, so a value that grew in between gives ERANGE and is
    // measured again, four times at most.
    for (int attempt = 0; attempt < 4; ++attempt) {
        ssize_t size = getValue(fd, name, nullptr, 0);
        if (size < 0) return errno == kNoAttribute ? AttributeRead::gone : AttributeRead::failed;
        value.resize(static_cast<size_t>(size));
        ssize_t got = getValue(fd, name, value.data(), value.size());
        if (got >= 0) {
            value.resize(static_cast<size_t>(got));
            return AttributeRead::read;
        }
        // The attribute can also vanish after its size was read; copyExtendedAttributes skips it
        // then instead of ending the run.
        if (errno == kNoAttribute) return AttributeRead::gone;
        if (errno != ERANGE) return AttributeRead::failed;
    }
    return AttributeRead::failed;
}

bool writeAttribute(int fd, const char* name, const std::vector<char>& value) {
    return setValue(fd, name, value.data(), value.size()) == 0;
}

// An owner of -1 leaves the owner unchanged, which takeOverPermissions uses to set the group
// alone.
bool setOwner(int fd, uid_t owner, gid_t group) { return fchown(fd, owner, group) == 0; }

bool setMode(int fd, mode_t mode) { return fchmod(fd, mode) == 0; }

uint32_t randomValue() {
    uint32_t value = 0;
#if defined(__linux__)
    if (getrandom(&value, sizeof value, 0) == static_cast<ssize_t>(sizeof value)) return value;
#endif
    // The shift is done before the XOR: rand 0x00ABCDEF with process id 0x1234 gives 0x129FCDEF. A
    // repeated value does no harm to temporary names, since createExclusive refuses one already
    // taken.
    return static_cast<uint32_t>(std::rand()) ^ static_cast<uint32_t>(getpid()) << 16;
}

}  // namespace narvo::files
