// File handling of a run: tests on the source and target, the one open of the source with its
// lock and identity, the temporary file, the final replacement of the target with the replaced
// file's permissions and extended attributes, and the clean-up on a fatal error.
#include "driver/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "common/fatal.h"
#include "driver/interrupts.h"
#include "driver/run_options.h"
#include "spack/bit_stream.h"

namespace narvo {

namespace {

// Names tried in all; the first ones count up from the run's time, the rest are random.
constexpr int kTemporaryNameAttempts = 4096;
constexpr int kTimeBasedNameAttempts = 16;
// Write-back of the temporary file is started after every this many bytes, and the file
// flushed to the disk after every kFlushStep, so that the final fsync finds little left to
// write or to flush.
constexpr uint64_t kWriteBackStep = 1u << 20;
constexpr uint64_t kFlushStep = 4u << 20;

constexpr const char* kSourceInUse = "Source file \"%s\" is in use by another program";
constexpr const char* kTargetInUse = "Target file \"%s\" is in use by another program";
constexpr const char* kSourceChanged =
    "Source file \"%s\" was changed by another program during the run";

std::string lowerCased(const std::string& text) {
    std::string result = text;
    for (char& c : result)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return result;
}

std::string directoryPrefix(const std::string& name) {
    size_t slash = name.rfind('/');
    return slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
}

std::string directoryOf(const std::string& name) {
    std::string prefix = directoryPrefix(name);
    return prefix.empty() ? std::string(".") : prefix;
}

FileIdentity identityOf(const struct stat& info) {
    FileIdentity identity;
    identity.device = info.st_dev;
    identity.inode = info.st_ino;
    identity.size = static_cast<uint64_t>(info.st_size);
    identity.modifiedSeconds = info.st_mtim.tv_sec;
    identity.modifiedNanoseconds = info.st_mtim.tv_nsec;
    return identity;
}

bool sameFile(const struct stat& info, const FileIdentity& identity) {
    return info.st_dev == identity.device && info.st_ino == identity.inode;
}

int sourceDescriptor(const RunOptions& options) {
    return options.sourceOpen ? fileno(options.sourceStream) : -1;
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

constexpr const char* kTargetFailed = "Error Writing Target File \"%s\"";

// The file the result replaces: the target, or the regular file a symbolic link names. A
// target that cannot be examined ends the run: taken for a plain file, a link would be
// replaced by the result and the file it names left as it was.
std::string replacedFileName(const std::string& target) {
    struct stat info {};
    if (lstat(target.c_str(), &info) != 0) {
        fatalUnlessNamed(errno == ENOENT, kTargetFailed, target);
        return target;
    }
    if (!S_ISLNK(info.st_mode)) return target;
    char* resolved = realpath(target.c_str(), nullptr);
    fatalUnlessNamed(resolved != nullptr || errno == ENOENT, kTargetFailed, target);
    if (resolved == nullptr) return target;
    std::string result = resolved;
    std::free(resolved);
    return result;
}

std::string temporaryNameFor(const std::string& prefix, unsigned long value) {
    char digits[32];
    std::snprintf(digits, sizeof digits, "%08lX", value & 0xFFFFFFFFul);
    return prefix + digits + ".$$$";
}

unsigned long randomValue() {
    uint32_t value = 0;
    if (getrandom(&value, sizeof value, 0) != static_cast<ssize_t>(sizeof value))
        value = static_cast<uint32_t>(std::rand()) ^ static_cast<uint32_t>(getpid()) << 16;
    return value;
}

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
    // Attributes that cannot be listed may hold an ACL: the narrowest fallback then.
    ssize_t size = flistxattr(from, nullptr, 0);
    if (size < 0) fchmod(to, oldMode & 0707);
    if (size <= 0) return;
    std::vector<char> names(static_cast<size_t>(size));
    size = flistxattr(from, names.data(), names.size());
    if (size < 0) fchmod(to, oldMode & 0707);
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

// Gives the finished temporary file the permissions, extended attributes and (where allowed)
// the owner of the file it replaces, or the permissions of a new file under the user's umask.
// Fails when the replaced file cannot be examined, whose permissions may be narrower.
bool takeOverPermissions(int fd, int replaced) {
    struct stat info {};
    if (replaced >= 0 && fstat(replaced, &info) != 0) return false;
    if (replaced >= 0 && S_ISREG(info.st_mode)) {
        if (fchown(fd, info.st_uid, info.st_gid) != 0) {
            // Not allowed to give the file away: it keeps this user's ownership.
        }
        fchmod(fd, info.st_mode & 0777);
        copyExtendedAttributes(replaced, fd, info.st_mode & 0777);
        return true;
    }
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    return true;
}

void syncDirectoryOf(const std::string& name) {
    int fd = open(directoryOf(name).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

// The source is still the file that was opened, at its name, with its size and time.
bool sourceAsOpened(const RunOptions& options) {
    struct stat now {};
    struct stat atName {};
    return fstat(sourceDescriptor(options), &now) == 0 &&
           identityOf(now) == options.sourceIdentity &&
           stat(options.sourceName.c_str(), &atName) == 0 &&
           sameFile(atName, options.sourceIdentity);
}

}  // namespace

bool readRawFileHeader(const std::string& fileName, FileHeader& header) {
    std::FILE* file = std::fopen(fileName.c_str(), "rb");
    if (file == nullptr) return false;
    size_t items = std::fread(header.bytes.data(), header.bytes.size(), 1, file);
    bool closed = std::fclose(file) == 0;
    return items == 1 && closed;
}

bool isNullDevice(const std::string& name) {
    return lowerCased(name) == "nul" || name == "/dev/null";
}

bool discardsOutput(const RunOptions& options) {
    return options.hasTarget && !options.targetIsSource && isNullDevice(options.targetName);
}

bool fileExists(const std::string& name) {
    std::FILE* file = std::fopen(name.c_str(), "rb");
    if (file == nullptr) return false;
    std::fclose(file);
    return true;
}

bool isDirectory(const std::string& name) {
    struct stat info {};
    return stat(name.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool existsAndIsNotRegular(const std::string& name) {
    struct stat info {};
    return stat(name.c_str(), &info) == 0 && !S_ISREG(info.st_mode);
}

bool targetWritable(const std::string& name) {
    struct stat info {};
    if (stat(name.c_str(), &info) != 0) return true;  // a new target
    if ((info.st_mode & 0222) == 0) return false;     // read-only, also for root
    int fd = open(name.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    close(fd);
    return true;
}

bool openSource(RunOptions& options) {
    // Non-blocking, so that a pipe put in place of the file cannot hold the open.
    int fd = open(options.sourceName.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        close(fd);
        raiseFatal(formatNamed("Source file \"%s\" is not a regular file", options.sourceName));
    }
    options.sourceStream = fdopen(fd, "rb");
    if (options.sourceStream == nullptr) {
        close(fd);
        return false;
    }
    options.sourceOpen = true;
    options.sourceIdentity = identityOf(info);
    // The BitReader moves whole blocks itself; a second buffer would only split them.
    std::setvbuf(options.sourceStream, nullptr, _IONBF, 0);

    // A run that replaces its source holds it alone; one that only reads it shares it with
    // other readers. Either way no other run converts it meanwhile.
    struct stat target {};
    bool inPlace = options.hasTarget && !discardsOutput(options) &&
                   stat(options.targetName.c_str(), &target) == 0 &&
                   sameFile(target, options.sourceIdentity);
    fatalUnlessNamed(flock(fd, (inPlace ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0, kSourceInUse,
                     options.sourceName);
    // The name may have been given to another file between the open and the lock.
    struct stat atName {};
    fatalUnlessNamed(
        stat(options.sourceName.c_str(), &atName) == 0 && sameFile(atName, options.sourceIdentity),
        kSourceChanged, options.sourceName);
    return true;
}

bool readSourceStart(RunOptions& options, uint8_t* data, size_t size) {
    int fd = sourceDescriptor(options);
    size_t got = 0;
    while (got < size) {
        ssize_t n = pread(fd, data + got, size - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        fatalUnlessNamed(n >= 0, "Error Reading Source File \"%s\"", options.sourceName);
        if (n == 0) return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

void openTemporaryFile(RunOptions& options) {
    fatalUnlessNamed(followingIsSafe(options.targetName),
                     "Target file \"%s\" is another user's symbolic link in a shared directory",
                     options.targetName);
    options.replacedName = replacedFileName(options.targetName);

    // The replaced file is locked for the run, so that no other run converts it meanwhile.
    // A replaced file that cannot be examined or opened would pass for a new target: unlocked,
    // and the result would get a new file's permissions in place of its own.
    struct stat replaced {};
    if (stat(options.replacedName.c_str(), &replaced) != 0) {
        fatalUnlessNamed(errno == ENOENT, kTargetFailed, options.targetName);
    } else {
        if (options.sourceOpen && sameFile(replaced, options.sourceIdentity)) {
            options.replacedIsSource = true;  // locked with the source
        } else {
            int fd =
                open(options.replacedName.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
            fatalUnlessNamed(fd >= 0, kTargetFailed, options.targetName);
            if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
                close(fd);
                raiseFatal(formatNamed(kTargetInUse, options.targetName));
            }
            options.replacedLock = fd;
        }
    }

    std::string prefix = directoryPrefix(options.replacedName);
    unsigned long value = static_cast<unsigned long>(std::time(nullptr));
    int fd = -1;
    // No signal may come between the creation of the file and the noting of its name.
    SignalBlock block;
    for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt, ++value) {
        // Names taken by other files in a shared directory: random ones of the same form.
        if (attempt >= kTimeBasedNameAttempts) value = randomValue();
        options.temporaryName = temporaryNameFor(prefix, value);
        fd = open(options.temporaryName.c_str(),
                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST) break;
    }
    std::FILE* stream = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (stream == nullptr && fd >= 0) {
        close(fd);
        unlink(options.temporaryName.c_str());
    }
    // The BitWriter hands over whole blocks; each becomes one write.
    if (stream != nullptr) std::setvbuf(stream, nullptr, _IONBF, 0);
    fatalUnlessNamed(stream != nullptr, "Error Opening Temporary File \"%s\"",
                     options.temporaryName);
    noteTemporaryFile(options.temporaryName);
    options.temporaryStream = stream;
    options.temporaryOpen = true;
}

bool finishTarget(RunOptions& options, BitWriter& writer) {
    if (!writer.flush()) return false;
    if (!options.hasTarget) return true;
    if (!options.temporaryOpen) return true;  // the null device: nothing was written
    std::FILE* stream = options.temporaryStream;
    options.temporaryStream = nullptr;
    bool durable =
        std::fflush(stream) == 0 && fsync(fileno(stream)) == 0 &&
        takeOverPermissions(fileno(stream), options.replacedIsSource ? sourceDescriptor(options)
                                                                     : options.replacedLock);
    if (std::fclose(stream) != 0 || !durable) return false;
    // As late as possible before the replacement: the data read must be the whole source.
    fatalUnlessNamed(!options.sourceOpen || sourceAsOpened(options), kSourceChanged,
                     options.sourceName);
    {
        SignalBlock block;
        if (std::rename(options.temporaryName.c_str(), options.replacedName.c_str()) != 0)
            return false;
        options.temporaryOpen = false;
        forgetTemporaryFile();
    }
    syncDirectoryOf(options.replacedName);
    return true;
}

void cleanUpAfterFatal(RunOptions& options) {
    if (!options.hasTarget || !options.temporaryOpen) return;
    if (options.temporaryStream != nullptr) {
        std::fclose(options.temporaryStream);
        options.temporaryStream = nullptr;
    }
    SignalBlock block;
    unlink(options.temporaryName.c_str());
    options.temporaryOpen = false;
    forgetTemporaryFile();
}

void closeRunFiles(RunOptions& options) {
    if (options.sourceOpen) {
        options.sourceOpen = false;
        std::fclose(options.sourceStream);
    }
    if (options.replacedLock >= 0) {
        close(options.replacedLock);
        options.replacedLock = -1;
    }
}

size_t FileSource::read(uint8_t* data, size_t size) {
    // Straight from the descriptor: the stream is unbuffered, and a failed read must never
    // look like the end of the file.
    int fd = fileno(stream_);
    size_t got = 0;
    while (got < size) {
        ssize_t n = ::read(fd, data + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) raiseFatal(formatNamed("Error Reading Source File \"%s\"", name_));
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    return got;
}

size_t TemporaryFileSink::write(const uint8_t* data, size_t size) {
    if (options_.temporaryStream == nullptr) return 0;
    size_t n = std::fwrite(data, 1, size, options_.temporaryStream);
    written_ += n;
    if (written_ - flushedUpTo_ >= kWriteBackStep) {
        // Starts the disk's work now; the fsync at the end still makes the file durable.
        sync_file_range(fileno(options_.temporaryStream), static_cast<off64_t>(flushedUpTo_),
                        static_cast<off64_t>(written_ - flushedUpTo_), SYNC_FILE_RANGE_WRITE);
        flushedUpTo_ = written_;
    }
    if (written_ - syncedUpTo_ >= kFlushStep) {
        sync_.requestSync(fileno(options_.temporaryStream));
        syncedUpTo_ = written_;
    }
    return n;
}

bool TemporaryFileSink::finishFlushing() { return sync_.finish(); }

void TemporaryFileSink::rewrite(uint64_t offset, const uint8_t* data, size_t size) {
    if (!reopened_) {
        // No flush may be under way on the descriptor that is closed here; a failed one
        // stays noted for finishFlushing.
        sync_.finish();
        std::FILE* stream = options_.temporaryStream;
        options_.temporaryStream = nullptr;
        fatalUnless(stream != nullptr && std::fclose(stream) == 0, "Error Closing Temporary File");
        int fd = open(options_.temporaryName.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        options_.temporaryStream = fd >= 0 ? fdopen(fd, "rb+") : nullptr;
        if (options_.temporaryStream == nullptr && fd >= 0) close(fd);
        fatalUnless(options_.temporaryStream != nullptr, "Error Reopening Temporary File");
        reopened_ = true;
    }
    fatalUnless(offset <= LONG_MAX &&
                    std::fseek(options_.temporaryStream, static_cast<long>(offset), SEEK_SET) == 0,
                "Seek Error In Temporary File");
    fatalUnless(std::fwrite(data, 1, size, options_.temporaryStream) == size,
                "Error Updating Temporary File");
    // Anything written later goes to the end again, never over the data.
    fatalUnless(std::fseek(options_.temporaryStream, 0, SEEK_END) == 0,
                "Seek Error In Temporary File");
}

}  // namespace narvo
