// File handling of a run: tests on the source and target, the one open of the source with its
// lock and identity, the temporary file, the final replacement of the target with the replaced
// file's permissions and attributes, and the clean-up on a fatal error. The system is reached
// through the platform layer only.
#include "driver/files.h"

#include <climits>
#include <ctime>

#include "common/fatal.h"
#include "driver/run_options.h"
#include "platform/platform.h"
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
    size_t end = name.find_last_of(platform::kNameSeparators);
    return end == std::string::npos ? std::string() : name.substr(0, end + 1);
}

int sourceDescriptor(const RunOptions& options) {
    return options.sourceOpen ? fileno(options.sourceStream) : -1;
}

// The name's file now is the one identified.
bool sameFileAtName(const std::string& name, const FileIdentity& identity) {
    FileIdentity atName;
    return platform::identityAtName(name, atName) && atName.sameFile(identity);
}

std::string temporaryNameFor(const std::string& prefix, unsigned long value) {
    char digits[32];
    std::snprintf(digits, sizeof digits, "%08lX", value & 0xFFFFFFFFul);
    return prefix + digits + ".$$$";
}

// The source is still the file that was opened, at its name, with its size and time.
bool sourceAsOpened(const RunOptions& options) {
    FileIdentity now;
    return platform::identityOf(options.sourceStream, now) && now == options.sourceIdentity &&
           sameFileAtName(options.sourceName, options.sourceIdentity);
}

// Where open files stand in the way of their replacement, the source and the lock go before
// the rename; the source has been read to its end and checked by then.
void closeBeforeReplacing(RunOptions& options) {
    if (!platform::kReplacingNeedsFilesClosed) return;
    closeRunFiles(options);
}

}  // namespace

bool readRawFileHeader(const std::string& fileName, FileHeader& header) {
    std::FILE* file = platform::openForReading(fileName);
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
    std::FILE* file = platform::openForReading(name);
    if (file == nullptr) return false;
    std::fclose(file);
    return true;
}

bool isDirectory(const std::string& name) {
    return platform::kindOf(name) == platform::NameKind::directory;
}

bool existsAndIsNotRegular(const std::string& name) {
    platform::NameKind kind = platform::kindOf(name);
    return kind != platform::NameKind::missing && kind != platform::NameKind::regular;
}

bool targetWritable(const std::string& name) { return platform::writableIfExists(name); }

bool openSource(RunOptions& options) {
    switch (
        platform::openSource(options.sourceName, options.sourceStream, options.sourceIdentity)) {
        case platform::OpenResult::opened:
            break;
        case platform::OpenResult::notRegular:
            raiseFatal(formatNamed("Source file \"%s\" is not a regular file", options.sourceName));
        case platform::OpenResult::inUse:
            raiseFatal(formatNamed(kSourceInUse, options.sourceName));
        case platform::OpenResult::failed:
            return false;
    }
    options.sourceOpen = true;

    // A run that replaces its source holds it alone; one that only reads it shares it with
    // other readers. Either way no other run converts it meanwhile.
    bool inPlace = options.hasTarget && !discardsOutput(options) &&
                   sameFileAtName(options.targetName, options.sourceIdentity);
    fatalUnlessNamed(platform::tryLock(options.sourceStream, inPlace), kSourceInUse,
                     options.sourceName);
    // The name may have been given to another file between the open and the lock.
    fatalUnlessNamed(sameFileAtName(options.sourceName, options.sourceIdentity), kSourceChanged,
                     options.sourceName);
    return true;
}

bool readSourceStart(RunOptions& options, uint8_t* data, size_t size) {
    int fd = sourceDescriptor(options);
    size_t got = 0;
    while (got < size) {
        int64_t n = platform::readSomeAt(fd, data + got, size - got, got);
        fatalUnlessNamed(n >= 0, "Error Reading Source File \"%s\"", options.sourceName);
        if (n == 0) return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

void openTemporaryFile(RunOptions& options) {
    fatalUnlessNamed(platform::replacedFileName(options.targetName, options.replacedName),
                     "Target file \"%s\" is another user's symbolic link in a shared directory",
                     options.targetName);

    // The replaced file is locked for the run, so that no other run converts it meanwhile.
    FileIdentity replaced;
    if (platform::identityAtName(options.replacedName, replaced)) {
        if (options.sourceOpen && replaced.sameFile(options.sourceIdentity)) {
            options.replacedIsSource = true;  // locked with the source
        } else {
            bool inUse = false;
            std::FILE* stream = platform::openReplaced(options.replacedName, inUse);
            fatalUnlessNamed(!inUse, kTargetInUse, options.targetName);
            if (stream != nullptr && !platform::tryLock(stream, true)) {
                std::fclose(stream);
                raiseFatal(formatNamed(kTargetInUse, options.targetName));
            }
            options.replacedLock = stream;
        }
    }

    std::string prefix = directoryPrefix(options.replacedName);
    unsigned long value = static_cast<unsigned long>(std::time(nullptr));
    std::FILE* stream = nullptr;
    // No interrupt may come between the creation of the file and the noting of its name.
    platform::InterruptBlock block;
    for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt, ++value) {
        // Names taken by other files in a shared directory: random ones of the same form.
        if (attempt >= kTimeBasedNameAttempts) value = platform::randomValue();
        options.temporaryName = temporaryNameFor(prefix, value);
        if (platform::createTemporary(options.temporaryName, stream) !=
            platform::CreateResult::exists)
            break;
    }
    fatalUnlessNamed(stream != nullptr, "Error Opening Temporary File \"%s\"",
                     options.temporaryName);
    platform::noteTemporaryFile(options.temporaryName);
    options.temporaryStream = stream;
    options.temporaryOpen = true;
}

bool finishTarget(RunOptions& options, BitWriter& writer) {
    if (!writer.flush()) return false;
    if (!options.hasTarget) return true;
    if (!options.temporaryOpen) return true;  // the null device: nothing was written
    std::FILE* stream = options.temporaryStream;
    options.temporaryStream = nullptr;
    bool durable = std::fflush(stream) == 0 && platform::syncAll(fileno(stream));
    if (durable) {
        int replaced = options.replacedIsSource          ? sourceDescriptor(options)
                       : options.replacedLock != nullptr ? fileno(options.replacedLock)
                                                         : -1;
        platform::takeOverPermissions(fileno(stream), replaced);
    }
    if (std::fclose(stream) != 0 || !durable) return false;
    // As late as possible before the replacement: the data read must be the whole source.
    fatalUnlessNamed(!options.sourceOpen || sourceAsOpened(options), kSourceChanged,
                     options.sourceName);
    closeBeforeReplacing(options);
    {
        platform::InterruptBlock block;
        if (!platform::replaceFile(options.temporaryName, options.replacedName)) return false;
        options.temporaryOpen = false;
        platform::forgetTemporaryFile();
    }
    platform::syncDirectoryOf(options.replacedName);
    return true;
}

void cleanUpAfterFatal(RunOptions& options) {
    if (!options.hasTarget || !options.temporaryOpen) return;
    if (options.temporaryStream != nullptr) {
        std::fclose(options.temporaryStream);
        options.temporaryStream = nullptr;
    }
    platform::InterruptBlock block;
    platform::removeFile(options.temporaryName);
    options.temporaryOpen = false;
    platform::forgetTemporaryFile();
}

void closeRunFiles(RunOptions& options) {
    if (options.sourceOpen) {
        options.sourceOpen = false;
        std::fclose(options.sourceStream);
    }
    if (options.replacedLock != nullptr) {
        std::fclose(options.replacedLock);
        options.replacedLock = nullptr;
    }
}

size_t FileSource::read(uint8_t* data, size_t size) {
    // Straight from the descriptor: the stream is unbuffered, and a failed read must never
    // look like the end of the file.
    int fd = fileno(stream_);
    size_t got = 0;
    while (got < size) {
        int64_t n = platform::readSome(fd, data + got, size - got);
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
        platform::startWriteBack(fileno(options_.temporaryStream), flushedUpTo_,
                                 written_ - flushedUpTo_);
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
        options_.temporaryStream = platform::reopenTemporary(options_.temporaryName);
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
