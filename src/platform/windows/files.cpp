// File handling of a run on Windows: the one open of the source with its checks, share mode,
// lock and identity; the file the result replaces, opened once for its lock and attributes;
// the temporary file beside it, created with CREATE_NEW; the final move onto the target with
// the replaced file's attributes; and the clean-up on a fatal error. The checks come in the
// order of the POSIX implementation, with its messages, so that both programs say the same.
#include "driver/files.h"

#include <ctime>

#include "common/bit_stream.h"
#include "common/fatal.h"
#include "driver/run_options.h"
#include "platform/windows/windows_calls.h"

namespace narvo {

namespace {

// Names tried in all; the first ones count up from the run's time, the rest are random.
constexpr int kTemporaryNameAttempts = 4096;
constexpr int kTimeBasedNameAttempts = 16;
// The temporary file is flushed to the disk from the second thread after every this many
// bytes, so that the final flush finds little left to do.
constexpr uint64_t kFlushStep = 4u << 20;

constexpr const char* kSourceInUse = "Source file \"%s\" is in use by another program";
constexpr const char* kTargetInUse = "Target file \"%s\" is in use by another program";
constexpr const char* kSourceChanged =
    "Source file \"%s\" was changed by another program during the run";
constexpr const char* kSourceNotRegular = "Source file \"%s\" is not a regular file";
constexpr const char* kTargetNotRegular = "Target file \"%s\" is not a regular file";
constexpr const char* kReadOnly = "Target file \"%s\" is read-only";
constexpr const char* kOtherLinks = "File \"%s\" has other links";

std::string directoryPrefix(const std::string& name) {
    size_t end = name.find_last_of(windows::kNameSeparators);
    return end == std::string::npos ? std::string() : name.substr(0, end + 1);
}

std::string lastComponent(const std::string& name) {
    size_t end = name.find_last_of(windows::kNameSeparators);
    return end == std::string::npos ? name : name.substr(end + 1);
}

bool sameFile(const FileIdentity& a, const FileIdentity& b) {
    return a.device == b.device && a.inode == b.inode;
}

int sourceDescriptor(const RunOptions& options) {
    return options.sourceOpen ? fileno(options.sourceStream) : -1;
}

bool sameFileAtName(const std::string& name, const FileIdentity& identity) {
    FileIdentity atName;
    return windows::identityAtName(name, atName) && sameFile(atName, identity);
}

// The source is still the file that was opened, at its name, with its size and time.
bool sourceAsOpened(const RunOptions& options) {
    FileIdentity now;
    return windows::identityOf(sourceDescriptor(options), now) && now == options.sourceIdentity &&
           sameFileAtName(options.sourceName, options.sourceIdentity);
}

// Reads from the start of the open file without moving its position; -1 on a read error, or
// the bytes read (fewer only at the end of the file).
int64_t readStart(int fd, uint8_t* data, size_t size) {
    size_t got = 0;
    while (got < size) {
        int64_t n = windows::readSomeAt(fd, data + got, size - got, got);
        if (n < 0) return -1;
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    return static_cast<int64_t>(got);
}

std::string replacedName(const RunOptions& options) {
    return options.targetPrefix + options.targetLeaf;
}

}  // namespace

bool readRawFileHeader(const std::string& fileName, FileHeader& header) {
    std::FILE* file = windows::openForReading(fileName);
    if (file == nullptr) return false;
    size_t items = std::fread(header.bytes.data(), header.bytes.size(), 1, file);
    bool closed = std::fclose(file) == 0;
    return items == 1 && closed;
}

void openSource(RunOptions& options) {
    const std::string& name = options.sourceName;
    // A device named as the source is never opened.
    fatalUnlessNamed(windows::kindOf(name) != windows::NameKind::other, kSourceNotRegular, name);
    switch (windows::openSource(name, options.sourceStream, options.sourceIdentity)) {
        case windows::OpenResult::opened: break;
        case windows::OpenResult::missing:
            raiseFatal(formatNamed("Source file \"%s\" does not exist", name));
        case windows::OpenResult::directory:
            raiseFatal(formatNamed("Source file \"%s\" is a directory", name));
        case windows::OpenResult::notRegular: raiseFatal(formatNamed(kSourceNotRegular, name));
        case windows::OpenResult::inUse: raiseFatal(formatNamed(kSourceInUse, name));
        case windows::OpenResult::failed:
            raiseFatal(formatNamed("Error Opening Source File \"%s\"", name));
    }
    options.sourceOpen = true;
}

void lockSource(RunOptions& options) {
    // A run that replaces its source holds it alone; one that only reads it shares it with
    // other readers. Either way no other run converts it meanwhile.
    options.replacedIsSource =
        options.replacedExists && sameFile(options.replacedIdentity, options.sourceIdentity);
    if (options.replacedIsSource) {
        windows::closeDescriptor(options.replacedFile);  // locked, and taken over, as the source
        options.replacedFile = -1;
    }
    fatalUnlessNamed(windows::tryLock(sourceDescriptor(options), options.replacedIsSource),
                     kSourceInUse, options.sourceName);
    // The name may have been given to another file between the open and the lock.
    fatalUnlessNamed(sameFileAtName(options.sourceName, options.sourceIdentity), kSourceChanged,
                     options.sourceName);
}

bool readSourceStart(RunOptions& options, uint8_t* data, size_t size) {
    int64_t got = readStart(sourceDescriptor(options), data, size);
    fatalUnlessNamed(got >= 0, "Error Reading Source File \"%s\"", options.sourceName);
    return static_cast<size_t>(got) == size;
}

bool readSourceHeader(const RunOptions& options, FileHeader& header) {
    return readStart(sourceDescriptor(options), header.bytes.data(), header.bytes.size()) ==
           static_cast<int64_t>(header.bytes.size());
}

void resolveTarget(RunOptions& options) {
    const std::string& target = options.targetName;
    options.targetPrefix = directoryPrefix(target);
    options.targetLeaf = lastComponent(target);
    // The source converted in place is held open already, shared for reading only: it is not
    // opened a second time for writing.
    FileIdentity atName;
    bool isSource = options.sourceOpen && windows::identityAtName(target, atName) &&
                    sameFile(atName, options.sourceIdentity);
    windows::ReplacedResult result =
        isSource ? windows::checkReplaced(target)
                 : windows::openReplaced(target, options.replacedFile, options.replacedIdentity);
    if (isSource) options.replacedIdentity = options.sourceIdentity;
    switch (result) {
        case windows::ReplacedResult::missing: break;  // a new target
        case windows::ReplacedResult::opened: options.replacedExists = true; break;
        case windows::ReplacedResult::notRegular:
            raiseFatal(formatNamed(kTargetNotRegular, target));
        case windows::ReplacedResult::readOnly: raiseFatal(formatNamed(kReadOnly, target));
        case windows::ReplacedResult::inUse: raiseFatal(formatNamed(kTargetInUse, target));
        case windows::ReplacedResult::otherLinks: raiseFatal(formatNamed(kOtherLinks, target));
    }
    options.targetDirectoryFound = true;
}

void openTemporaryFile(RunOptions& options) {
    unsigned long value = static_cast<unsigned long>(std::time(nullptr));
    const std::string& target = options.targetName;
    // The replaced file is locked for the run, so that no other run converts it meanwhile.
    if (options.replacedFile >= 0)
        fatalUnlessNamed(windows::tryLock(options.replacedFile, true), kTargetInUse, target);

    std::FILE* stream = nullptr;
    // No console event may come between the creation of the file and the noting of its name.
    windows::InterruptBlock block;
    for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt, ++value) {
        // Names taken by other files in a shared directory: random ones of the same form.
        if (attempt >= kTimeBasedNameAttempts) value = windows::randomValue();
        options.temporaryLeaf = temporaryNameFor(value);
        options.temporaryName = options.targetPrefix + options.temporaryLeaf;
        if (windows::createTemporary(options.temporaryName, stream) !=
            windows::CreateResult::exists)
            break;
    }
    fatalUnlessNamed(stream != nullptr, "Error Opening Temporary File \"%s\"",
                     options.temporaryName);
    windows::noteTemporaryFile(options.temporaryName);
    options.temporaryStream = stream;
    options.temporaryOpen = true;
}

bool finishTarget(RunOptions& options, BitWriter& writer) {
    if (!writer.flush()) return false;
    if (!options.hasTarget) return true;
    if (!options.temporaryOpen) return true;  // the null device: nothing was written
    std::FILE* stream = options.temporaryStream;
    bool durable = std::fflush(stream) == 0 && windows::syncAll(fileno(stream));
    if (durable)
        windows::takeOverAttributes(fileno(stream), options.replacedIsSource
                                                        ? sourceDescriptor(options)
                                                        : options.replacedFile);
    options.temporaryStream = nullptr;
    if (std::fclose(stream) != 0 || !durable) return false;
    // As late as possible before the replacement: the data read must be the whole source.
    fatalUnlessNamed(!options.sourceOpen || sourceAsOpened(options), kSourceChanged,
                     options.sourceName);
    // An open file cannot be replaced on Windows: the source (read to its end and checked) and
    // the replaced file's lock go first.
    closeRunFiles(options);
    windows::InterruptBlock block;
    // MOVEFILE_WRITE_THROUGH: the move is on the disk when it returns.
    if (!windows::replaceFile(options.temporaryName, replacedName(options))) return false;
    options.temporaryOpen = false;
    windows::forgetTemporaryFile();
    return true;
}

bool cleanUpAfterFatal(RunOptions& options) {
    if (!options.hasTarget || !options.temporaryOpen) return true;
    if (options.temporaryStream != nullptr) {
        std::fclose(options.temporaryStream);
        options.temporaryStream = nullptr;
    }
    windows::InterruptBlock block;
    bool removed = windows::removeFile(options.temporaryName);
    options.temporaryOpen = false;
    windows::forgetTemporaryFile();
    return removed;
}

void closeRunFiles(RunOptions& options) {
    if (options.sourceOpen) {
        options.sourceOpen = false;
        std::fclose(options.sourceStream);
    }
    windows::closeDescriptor(options.replacedFile);
    options.replacedFile = -1;
}

int64_t readSourceBytes(std::FILE* stream, uint8_t* data, size_t size) {
    return windows::readSome(fileno(stream), data, size);
}

size_t TemporaryFileSink::write(const uint8_t* data, size_t size) {
    if (options_.temporaryStream == nullptr) return 0;
    size_t n = std::fwrite(data, 1, size, options_.temporaryStream);
    written_ += n;
    if (written_ - syncedUpTo_ >= kFlushStep) {
        sync_.requestSync(fileno(options_.temporaryStream));
        syncedUpTo_ = written_;
    }
    return n;
}

std::FILE* reopenTemporary(RunOptions& options) {
    return windows::reopenTemporary(options.temporaryName);
}

}  // namespace narvo
