// File handling of a run: the one open of the source with its checks, lock and identity, the
// target's directory and replaced file decided once, the temporary file, the final
// replacement of the target with the replaced file's permissions and extended attributes,
// and the clean-up on a fatal error. The system calls themselves are in file_calls.
#include "driver/files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

#include "common/bit_stream.h"
#include "common/fatal.h"
#include "driver/run_options.h"
#include "platform/posix/file_calls.h"
#include "platform/posix/interrupts.h"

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
// Links followed on the way to the target, as many as the kernel follows in one lookup.
constexpr int kMaxLinks = 40;

constexpr const char* kSourceInUse = "Source file \"%s\" is in use by another program";
constexpr const char* kTargetInUse = "Target file \"%s\" is in use by another program";
constexpr const char* kSourceNotLocked = "Source file \"%s\" cannot be locked";
constexpr const char* kTargetNotLocked = "Target file \"%s\" cannot be locked";
constexpr const char* kSourceChanged =
    "Source file \"%s\" was changed by another program during the run";
constexpr const char* kSourceNotRegular = "Source file \"%s\" is not a regular file";
constexpr const char* kTargetNotRegular = "Target file \"%s\" is not a regular file";
constexpr const char* kReadOnly = "Target file \"%s\" is read-only";
// A target whose entry cannot be examined: taken for a missing one, a link would be replaced
// by the result and a file given a new file's permissions.
constexpr const char* kTargetFailed = "Error Writing Target File \"%s\"";
constexpr const char* kOtherLinks = "File \"%s\" has other links";
constexpr const char* kAnotherUsersLink =
    "Target file \"%s\" is another user's symbolic link in a shared directory";
constexpr const char* kRefusesRemovals =
    "Directory of target file \"%s\" is append-only or immutable";
constexpr const char* kOwnerNotKept = "Owner Of Target File \"%s\" Cannot Be Kept";
constexpr const char* kPermissionsNotKept = "Permissions Of Target File \"%s\" Cannot Be Kept";
constexpr const char* kAttributesNotKept =
    "Extended Attributes Of Target File \"%s\" Cannot Be Kept";

std::string directoryPrefix(const std::string& name) {
    size_t slash = name.rfind('/');
    return slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
}

std::string lastComponent(const std::string& name) {
    size_t slash = name.rfind('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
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

bool sameFile(const FileIdentity& a, const FileIdentity& b) {
    return a.device == b.device && a.inode == b.inode;
}

int sourceDescriptor(const RunOptions& options) {
    return options.sourceOpen ? fileno(options.sourceStream) : -1;
}

// A directory descriptor owned while the target is resolved.
class HeldDirectory {
public:
    explicit HeldDirectory(int fd) : fd_(fd) {}
    ~HeldDirectory() { files::closeDescriptor(fd_); }
    HeldDirectory(const HeldDirectory&) = delete;
    HeldDirectory& operator=(const HeldDirectory&) = delete;
    int get() const { return fd_; }
    void reset(int fd) {
        files::closeDescriptor(fd_);
        fd_ = fd;
    }
    int release() {
        int fd = fd_;
        fd_ = files::kNone;
        return fd;
    }

private:
    int fd_;
};

// The kernel's rule for protected symbolic links, applied to every link on the way to the
// target: a link in a sticky, world-writable directory (such as /tmp) is followed only when
// its owner is the caller or owns the directory. Otherwise another user could make the result
// replace any file the caller may write.
void checkLinkRule(int directory, uid_t linkOwner, const std::string& target) {
    struct stat info {};
    bool known = files::openInfo(directory, info);
    bool shared = (info.st_mode & S_ISVTX) != 0 && (info.st_mode & S_IWOTH) != 0;
    fatalUnlessNamed(known && (!shared || linkOwner == geteuid() || linkOwner == info.st_uid),
                     kAnotherUsersLink, target);
}

// Adds the components of a path to the stack of those still to go (the next one last).
void pushComponents(std::vector<std::string>& pending, const std::string& path) {
    size_t end = path.size();
    while (end > 0) {
        size_t slash = path.rfind('/', end - 1);
        size_t begin = slash == std::string::npos ? 0 : slash + 1;
        if (end > begin) pending.push_back(path.substr(begin, end - begin));
        if (slash == std::string::npos) break;
        end = slash;
    }
}

// Moves the directory along a path of directories, one component at a time and never through
// a link by name: each link met is read, put under the rule and its text walked in its place.
// False (with errno) when a component is missing or no directory, or the links go round.
bool walkDirectories(HeldDirectory& directory, const std::string& path, const std::string& target,
                     int& linksLeft) {
    std::vector<std::string> pending;
    pushComponents(pending, path);
    if (!path.empty() && path[0] == '/') directory.reset(files::openRootDirectory());
    if (directory.get() < 0) return false;
    while (!pending.empty()) {
        const std::string name = std::move(pending.back());
        pending.pop_back();
        if (name == ".") continue;
        int next = files::openSubdirectory(directory.get(), name.c_str());
        if (next >= 0) {
            directory.reset(next);
            continue;
        }
        if (errno != ENOTDIR && errno != ELOOP) return false;
        uid_t owner = 0;
        std::string text;
        if (!files::readLink(directory.get(), name.c_str(), owner, text)) {
            if (errno != EINVAL || --linksLeft < 0) return false;
            pending.push_back(name);  // a directory again by now: looked at once more
            continue;
        }
        checkLinkRule(directory.get(), owner, target);
        if (--linksLeft < 0 || text.empty()) {
            errno = text.empty() ? ENOENT : ELOOP;
            return false;
        }
        pushComponents(pending, text);
        if (text[0] == '/') {
            directory.reset(files::openRootDirectory());
            if (directory.get() < 0) return false;
        }
    }
    return true;
}

// Follows links at the end of the target (each under the rule) to the name the result
// replaces. False when they lead nowhere (a dangling link, a loop): then the link itself is
// replaced, as a file of that name would be.
bool followLastLinks(HeldDirectory& directory, std::string& name, std::string& prefix,
                     const std::string& target, int& linksLeft) {
    for (;;) {
        struct stat info {};
        if (!files::entryInfo(directory.get(), name.c_str(), info)) {
            fatalUnlessNamed(errno == ENOENT, kTargetFailed, target);
            return false;
        }
        if (!S_ISLNK(info.st_mode)) return true;
        uid_t owner = 0;
        std::string text;
        if (!files::readLink(directory.get(), name.c_str(), owner, text)) {
            fatalUnlessNamed(errno == EINVAL || errno == ENOENT, kTargetFailed, target);
            if (errno != EINVAL || --linksLeft < 0) return false;
            continue;  // no link any more: looked at once more
        }
        checkLinkRule(directory.get(), owner, target);
        if (--linksLeft < 0 || text.empty()) return false;
        const std::string textDirectory = directoryPrefix(text);
        if (!walkDirectories(directory, textDirectory, target, linksLeft)) {
            // Only a link that leads nowhere is replaced itself; one that cannot be followed
            // for another reason ends the run.
            fatalUnlessNamed(errno == ENOENT || errno == ENOTDIR || errno == ELOOP, kTargetFailed,
                             target);
            return false;
        }
        prefix = text[0] == '/' ? textDirectory : prefix + textDirectory;
        name = lastComponent(text);
        if (name.empty()) name = ".";
    }
}

// Opens the existing file the result replaces, for update (which is also the test that it may
// be written) and for its lock. A link found there is replaced itself when linkReplaced is
// set (a link that leads nowhere); otherwise the result is false: the name has become a link
// since it was seen.
bool openReplacedFile(RunOptions& options, int directory, const std::string& name,
                      bool linkReplaced) {
    const std::string& target = options.targetName;
    struct stat info {};
    if (!files::entryInfo(directory, name.c_str(), info)) {
        fatalUnlessNamed(errno == ENOENT, kTargetFailed, target);
        return true;  // a new target
    }
    if (S_ISLNK(info.st_mode)) return linkReplaced;
    fatalUnlessNamed(S_ISREG(info.st_mode), kTargetNotRegular, target);
    fatalUnlessNamed((info.st_mode & 0222) != 0, kReadOnly, target);  // also for root
    int fd = files::openEntryForUpdate(directory, name.c_str());
    if (fd < 0 && errno == ELOOP) return linkReplaced;
    if (fd < 0 && errno == ENOENT) return true;
    fatalUnlessNamed(fd >= 0, kReadOnly, target);
    options.replacedFile = fd;
    fatalUnlessNamed(files::openInfo(fd, info) && S_ISREG(info.st_mode), kTargetNotRegular, target);
    // Replacing one name of a file with several would split it from the others silently.
    fatalUnlessNamed(info.st_nlink <= 1, kOtherLinks, target);
    options.replacedExists = true;
    options.replacedIdentity = identityOf(info);
    return true;
}

// Where the new file cannot have the old file's group, that group's rights are not given to
// another one: the new file is never more open than the file it replaces.
mode_t withoutGroupBits(mode_t mode) { return mode & 0707; }

// Attributes that are never carried over to new content: capabilities and the kernel's
// integrity and trust attributes grant or vouch for the old program, not for what replaces it
// (as setuid and setgid bits are dropped).
bool carriesPrivilege(const char* name) {
    return std::strcmp(name, "security.capability") == 0 ||
           std::strcmp(name, "security.ima") == 0 || std::strcmp(name, "security.evm") == 0 ||
           std::strncmp(name, "trusted.", 8) == 0;
}

// Copies every extended attribute of the replaced file but those carrying privilege, its
// access ACL among them. One that cannot be read or set ends the run; an attribute is never
// written with a value that was not read. Where setting is refused but the new file already
// has the same value (a label given by the directory), the attribute is kept.
// An access ACL in its attribute form (a 4-byte version, then 8-byte entries of tag,
// permissions and id, little-endian) with no rights for the owning group: for a new file
// whose group is not the old one, whose owning-group entry would otherwise give the old
// group's rights to the new group.
void withoutOwningGroupRights(std::vector<char>& acl) {
    constexpr size_t kHeader = 4, kEntry = 8;
    constexpr unsigned kGroupObject = 0x04;
    for (size_t at = kHeader; at + kEntry <= acl.size(); at += kEntry) {
        const unsigned tag = static_cast<uint8_t>(acl[at]) | static_cast<uint8_t>(acl[at + 1]) << 8;
        if (tag == kGroupObject) acl[at + 2] = acl[at + 3] = 0;
    }
}

void copyExtendedAttributes(int from, int to, const std::string& target, bool groupKept) {
    std::vector<char> names;
    fatalUnlessNamed(files::listAttributes(from, names), kAttributesNotKept, target);
    for (size_t at = 0; at < names.size();) {
        const char* name = names.data() + at;
        at += strnlen(name, names.size() - at) + 1;
        if (carriesPrivilege(name)) continue;
        const bool acl = std::strcmp(name, "system.posix_acl_access") == 0;
        const char* failure = acl ? kPermissionsNotKept : kAttributesNotKept;
        std::vector<char> value;
        files::AttributeRead read = files::readAttribute(from, name, value);
        if (read == files::AttributeRead::gone) continue;  // removed meanwhile
        fatalUnlessNamed(read == files::AttributeRead::read, failure, target);
        if (acl && !groupKept) withoutOwningGroupRights(value);
        if (files::writeAttribute(to, name, value)) continue;
        std::vector<char> present;
        fatalUnlessNamed(files::readAttribute(to, name, present) == files::AttributeRead::read &&
                             present == value,
                         failure, target);
    }
}

// Gives the finished temporary file the owner, permission bits and extended attributes of the
// file it replaces, or the permissions of a new file under the user's umask; or ends the run.
void takeOverPermissions(const RunOptions& options, int fd) {
    const std::string& target = options.targetName;
    int replaced = options.replacedIsSource ? sourceDescriptor(options) : options.replacedFile;
    if (replaced < 0) {
        mode_t mask = umask(0);
        umask(mask);
        fatalUnlessNamed(files::setMode(fd, 0666 & ~mask), kPermissionsNotKept, target);
        return;
    }
    struct stat info {};
    fatalUnlessNamed(files::openInfo(replaced, info), kPermissionsNotKept, target);
    mode_t mode = info.st_mode & 0777;  // never setuid or setgid on new content
    bool groupKept = true;
    if (!files::setOwner(fd, info.st_uid, info.st_gid)) {
        // Only a caller without the right to give files away keeps the new file as its own,
        // with the old group where it may: the owner of a file it could write stays with the
        // old file's group rights. Any other failure loses the owner: the run ends.
        fatalUnlessNamed(errno == EPERM && geteuid() != 0, kOwnerNotKept, target);
        if (!files::setOwner(fd, static_cast<uid_t>(-1), info.st_gid)) {
            mode = withoutGroupBits(mode);
            groupKept = false;
        }
    }
    fatalUnlessNamed(files::setMode(fd, mode), kPermissionsNotKept, target);
    copyExtendedAttributes(replaced, fd, target, groupKept);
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

// Reads from the start of the open file without moving its position; -1 on a read error, or
// the bytes read (fewer only at the end of the file).
ssize_t readStart(int fd, uint8_t* data, size_t size) {
    size_t got = 0;
    while (got < size) {
        ssize_t n = pread(fd, data + got, size - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

}  // namespace

bool readRawFileHeader(const std::string& fileName, FileHeader& header) {
    std::FILE* file = std::fopen(fileName.c_str(), "rb");
    if (file == nullptr) return false;
    size_t items = std::fread(header.bytes.data(), header.bytes.size(), 1, file);
    bool closed = std::fclose(file) == 0;
    return items == 1 && closed;
}

void openSource(RunOptions& options) {
    const std::string& name = options.sourceName;
    // A look at the name first, so that a device named as the source is never opened.
    struct stat info {};
    fatalUnlessNamed(
        stat(name.c_str(), &info) != 0 || S_ISREG(info.st_mode) || S_ISDIR(info.st_mode),
        kSourceNotRegular, name);
    // Then every check on the one descriptor: opened without waiting, so that a pipe put in
    // place of the file cannot hold the open, and its bytes are never read by a second open.
    int fd = files::openEntryForReading(name.c_str());
    fatalUnlessNamed(fd >= 0, "Source file \"%s\" does not exist", name);
    bool regular = files::openInfo(fd, info) && S_ISREG(info.st_mode);
    if (!regular) files::closeDescriptor(fd);
    fatalUnlessNamed(regular || !S_ISDIR(info.st_mode), "Source file \"%s\" is a directory", name);
    fatalUnlessNamed(regular, kSourceNotRegular, name);
    options.sourceStream = files::makeBlocking(fd) ? fdopen(fd, "rb") : nullptr;
    if (options.sourceStream == nullptr) files::closeDescriptor(fd);
    fatalUnlessNamed(options.sourceStream != nullptr, "Error Opening Source File \"%s\"", name);
    options.sourceOpen = true;
    options.sourceIdentity = identityOf(info);
    // The BitReader moves whole blocks itself; a second buffer would only split them.
    std::setvbuf(options.sourceStream, nullptr, _IONBF, 0);
}

void lockSource(RunOptions& options) {
    // A run that replaces its source holds it alone; one that only reads it shares it with
    // other readers. Either way no other run converts it meanwhile.
    options.replacedIsSource =
        options.replacedExists && sameFile(options.replacedIdentity, options.sourceIdentity);
    if (options.replacedIsSource) {
        files::closeDescriptor(options.replacedFile);  // locked, and taken over, as the source
        options.replacedFile = files::kNone;
    }
    files::LockResult lock =
        files::lockDescriptor(sourceDescriptor(options), options.replacedIsSource);
    fatalUnlessNamed(lock != files::LockResult::heldByAnother, kSourceInUse, options.sourceName);
    fatalUnlessNamed(lock != files::LockResult::failed, kSourceNotLocked, options.sourceName);
    // The name may have been given to another file between the open and the lock.
    struct stat atName {};
    fatalUnlessNamed(
        stat(options.sourceName.c_str(), &atName) == 0 && sameFile(atName, options.sourceIdentity),
        kSourceChanged, options.sourceName);
}

bool readSourceStart(RunOptions& options, uint8_t* data, size_t size) {
    ssize_t got = readStart(sourceDescriptor(options), data, size);
    fatalUnlessNamed(got >= 0, "Error Reading Source File \"%s\"", options.sourceName);
    return static_cast<size_t>(got) == size;
}

bool readSourceHeader(const RunOptions& options, FileHeader& header) {
    return readStart(sourceDescriptor(options), header.bytes.data(), header.bytes.size()) ==
           static_cast<ssize_t>(header.bytes.size());
}

void resolveTarget(RunOptions& options) {
    const std::string& target = options.targetName;
    int linksLeft = kMaxLinks;
    options.targetPrefix = directoryPrefix(target);
    HeldDirectory directory(files::openCurrentDirectory());
    // A directory that cannot be reached is found out where the temporary file would be made.
    if (!walkDirectories(directory, options.targetPrefix, target, linksLeft)) return;
    std::string name = lastComponent(target);
    if (name.empty()) name = ".";
    for (;;) {
        HeldDirectory at(files::openSubdirectory(directory.get(), "."));
        // Without it a link at the name could not be followed and would be replaced itself.
        fatalUnlessNamed(at.get() >= 0, kTargetFailed, target);
        std::string leaf = name;
        std::string prefix = options.targetPrefix;
        bool followed = followLastLinks(at, leaf, prefix, target, linksLeft);
        if (followed && openReplacedFile(options, at.get(), leaf, false)) {
            options.targetPrefix = prefix;
            options.targetLeaf = leaf;
            options.targetDirectory = at.release();
            break;
        }
        // The name became a link since it was seen: decided once more, as often as links
        // may be followed; a link that leads nowhere is replaced itself.
        if (followed && --linksLeft >= 0) continue;
        openReplacedFile(options, directory.get(), name, true);
        options.targetLeaf = name;
        options.targetDirectory = directory.release();
        break;
    }
    options.targetDirectoryFound = true;
}

void openTemporaryFile(RunOptions& options) {
    unsigned long value = static_cast<unsigned long>(std::time(nullptr));
    const std::string& target = options.targetName;
    fatalUnlessNamed(options.targetDirectoryFound, "Error Opening Temporary File \"%s\"",
                     options.targetPrefix + temporaryNameFor(value));
    const int directory = options.targetDirectory;
    options.targetSyncDirectory = files::openForSync(directory);
    // Such a directory would take the temporary file and never let it go again.
    fatalUnlessNamed(
        options.targetSyncDirectory < 0 || !files::refusesRemovals(options.targetSyncDirectory),
        kRefusesRemovals, target);

    // The replaced file is locked for the run, so that no other run converts it meanwhile.
    if (options.replacedFile >= 0) {
        files::LockResult lock = files::lockDescriptor(options.replacedFile, true);
        fatalUnlessNamed(lock != files::LockResult::heldByAnother, kTargetInUse, target);
        fatalUnlessNamed(lock != files::LockResult::failed, kTargetNotLocked, target);
    }

    int fd = -1;
    // No signal may come between the creation of the file and the noting of its name.
    SignalBlock block;
    for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt, ++value) {
        // Names taken by other files in a shared directory: random ones of the same form.
        if (attempt >= kTimeBasedNameAttempts) value = files::randomValue();
        options.temporaryLeaf = temporaryNameFor(value);
        options.temporaryName = options.targetPrefix + options.temporaryLeaf;
        fd = files::createExclusive(directory, options.temporaryLeaf.c_str());
        if (fd >= 0 || errno != EEXIST) break;
    }
    std::FILE* stream = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (stream == nullptr && fd >= 0) {
        files::closeDescriptor(fd);
        files::removeEntry(directory, options.temporaryLeaf.c_str());
    }
    // The BitWriter hands over whole blocks; each becomes one write.
    if (stream != nullptr) std::setvbuf(stream, nullptr, _IONBF, 0);
    fatalUnlessNamed(stream != nullptr, "Error Opening Temporary File \"%s\"",
                     options.temporaryName);
    noteTemporaryFile(directory, options.temporaryLeaf);
    options.temporaryStream = stream;
    options.temporaryOpen = true;
}

bool finishTarget(RunOptions& options, BitWriter& writer) {
    if (!writer.flush()) return false;
    if (!options.hasTarget) return true;
    if (!options.temporaryOpen) return true;  // the null device: nothing was written
    std::FILE* stream = options.temporaryStream;
    bool durable = std::fflush(stream) == 0 && files::syncDescriptor(fileno(stream));
    if (durable) takeOverPermissions(options, fileno(stream));
    options.temporaryStream = nullptr;
    if (std::fclose(stream) != 0 || !durable) return false;
    // As late as possible before the replacement: the data read must be the whole source.
    fatalUnlessNamed(!options.sourceOpen || sourceAsOpened(options), kSourceChanged,
                     options.sourceName);
    {
        SignalBlock block;
        if (!files::renameEntry(options.targetDirectory, options.temporaryLeaf.c_str(),
                                options.targetLeaf.c_str()))
            return false;
        options.temporaryOpen = false;
        forgetTemporaryFile();
        // The run is complete from here on: a signal now must not make it look failed.
        holdSignalsUntilExit();
    }
    // The new name is on the disk only once the directory is; where the directory may not be
    // read, it cannot be synced and the file's own sync is all there is.
    return options.targetSyncDirectory < 0 || files::syncDescriptor(options.targetSyncDirectory);
}

bool cleanUpAfterFatal(RunOptions& options) {
    if (!options.hasTarget || !options.temporaryOpen) return true;
    if (options.temporaryStream != nullptr) {
        std::fclose(options.temporaryStream);
        options.temporaryStream = nullptr;
    }
    SignalBlock block;
    bool removed = files::removeEntry(options.targetDirectory, options.temporaryLeaf.c_str()) ||
                   errno == ENOENT;
    options.temporaryOpen = false;
    forgetTemporaryFile();
    return removed;
}

void closeRunFiles(RunOptions& options) {
    if (options.sourceOpen) {
        options.sourceOpen = false;
        std::fclose(options.sourceStream);
    }
    for (int* fd :
         {&options.replacedFile, &options.targetSyncDirectory, &options.targetDirectory}) {
        files::closeDescriptor(*fd);
        *fd = files::kNone;
    }
}

int64_t readSourceBytes(std::FILE* stream, uint8_t* data, size_t size) {
    for (;;) {
        ssize_t n = ::read(fileno(stream), data, size);
        if (n >= 0 || errno != EINTR) return n;
    }
}

size_t TemporaryFileSink::write(const uint8_t* data, size_t size) {
    if (options_.temporaryStream == nullptr) return 0;
    size_t n = std::fwrite(data, 1, size, options_.temporaryStream);
    written_ += n;
    if (written_ - flushedUpTo_ >= kWriteBackStep) {
        // Starts the disk's work now; the fsync at the end still makes the file durable.
        files::startWriteBack(fileno(options_.temporaryStream), flushedUpTo_,
                              written_ - flushedUpTo_);
        flushedUpTo_ = written_;
    }
    if (written_ - syncedUpTo_ >= kFlushStep) {
        sync_.requestSync(fileno(options_.temporaryStream));
        syncedUpTo_ = written_;
    }
    return n;
}

std::FILE* reopenTemporary(RunOptions& options) {
    int fd = files::openEntryForUpdate(options.targetDirectory, options.temporaryLeaf.c_str());
    std::FILE* stream = fd >= 0 ? fdopen(fd, "rb+") : nullptr;
    if (stream == nullptr) files::closeDescriptor(fd);
    return stream;
}

}  // namespace narvo
