// File handling of a run: tests on the source and target, the temporary file, the final
// replacement of the target, and the clean-up on a fatal error.
#include "driver/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>

#include "common/fatal.h"
#include "driver/interrupts.h"
#include "driver/run_options.h"
#include "spack/bit_stream.h"

namespace narvo {

namespace {

constexpr int kTemporaryNameAttempts = 4096;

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

// The file the result replaces: the target, or the regular file a symbolic link names.
std::string replacedFileName(const std::string& target) {
    struct stat info {};
    if (lstat(target.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return target;
    char* resolved = realpath(target.c_str(), nullptr);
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

// Gives the finished temporary file the permissions (and, where allowed, the owner) of the
// file it replaces, or those of a new file under the user's umask.
void takeOverPermissions(int fd, const std::string& replaced) {
    struct stat info {};
    if (stat(replaced.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
        if (fchown(fd, info.st_uid, info.st_gid) != 0) {
            // Not allowed to give the file away: it keeps this user's ownership.
        }
        fchmod(fd, info.st_mode & 0777);
        return;
    }
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
}

void syncDirectoryOf(const std::string& name) {
    int fd = open(directoryOf(name).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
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

void openTemporaryFile(RunOptions& options) {
    options.replacedName = replacedFileName(options.targetName);
    std::string prefix = directoryPrefix(options.replacedName);
    unsigned long value = static_cast<unsigned long>(std::time(nullptr));
    int fd = -1;
    for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt, ++value) {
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

bool openSource(RunOptions& options) {
    options.sourceStream = std::fopen(options.sourceName.c_str(), "rb");
    options.sourceOpen = options.sourceStream != nullptr;
    // The BitReader moves whole blocks itself; a second buffer would only split them.
    if (options.sourceOpen) std::setvbuf(options.sourceStream, nullptr, _IONBF, 0);
    return options.sourceOpen;
}

bool finishTarget(RunOptions& options, BitWriter& writer) {
    if (!writer.flush()) return false;
    if (!options.hasTarget) return true;
    if (options.sourceOpen) {
        options.sourceOpen = false;
        if (std::fclose(options.sourceStream) != 0) return false;
    }
    if (!options.temporaryOpen) return true;  // the null device: nothing was written
    std::FILE* stream = options.temporaryStream;
    options.temporaryStream = nullptr;
    bool durable = std::fflush(stream) == 0 && fsync(fileno(stream)) == 0;
    if (durable) takeOverPermissions(fileno(stream), options.replacedName);
    if (std::fclose(stream) != 0 || !durable) return false;
    if (std::rename(options.temporaryName.c_str(), options.replacedName.c_str()) != 0)
        return false;
    options.temporaryOpen = false;
    forgetTemporaryFile();
    syncDirectoryOf(options.replacedName);
    return true;
}

void cleanUpAfterFatal(RunOptions& options) {
    if (!options.hasTarget || !options.temporaryOpen) return;
    if (options.sourceOpen) {
        options.sourceOpen = false;
        std::fclose(options.sourceStream);
    }
    if (options.temporaryStream != nullptr) {
        std::fclose(options.temporaryStream);
        options.temporaryStream = nullptr;
    }
    unlink(options.temporaryName.c_str());
    options.temporaryOpen = false;
    forgetTemporaryFile();
}

size_t FileSource::read(uint8_t* data, size_t size) {
    size_t n = std::fread(data, 1, size, stream_);
    if (n < size && std::ferror(stream_))
        raiseFatal(formatNamed("Error Reading Source File \"%s\"", name_));
    return n;
}

size_t TemporaryFileSink::write(const uint8_t* data, size_t size) {
    if (options_.temporaryStream == nullptr) return 0;
    return std::fwrite(data, 1, size, options_.temporaryStream);
}

void TemporaryFileSink::rewrite(uint64_t offset, const uint8_t* data, size_t size) {
    if (!reopened_) {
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
