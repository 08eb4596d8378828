// The program's only route to the operating system: files by name and by open stream, the
// temporary file's clean-up on interrupts, the standard streams, the command line and the
// console. One implementation per system is compiled (platform/posix, platform/windows); the
// driver above calls nothing else of the system and holds no system-specific code.
//
// Names are UTF-8 strings throughout (on POSIX any bytes, as the system takes them). Open
// files are C streams; the descriptor numbers the functions take are their fileno. Failures
// come back as false or a result value; the driver chooses the message.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace narvo::platform {

// What identifies an open file and its state: compared before the target is replaced, so that
// a source that another program changed while it was read is never taken for the whole file.
// Device and inode on POSIX, volume serial number and file index on Windows.
struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t size = 0;
    int64_t modifiedSeconds = 0;
    int64_t modifiedNanoseconds = 0;
    bool operator==(const FileIdentity&) const = default;
    bool sameFile(const FileIdentity& other) const {
        return device == other.device && inode == other.inode;
    }
};

// ---- The program and its console ----

// The banner's fourth line: the console system of this build.
const char* editionLine();
// The command line as UTF-8 strings, the program name first.
std::vector<std::string> commandLine(int argc, char** argv);
// Writes console text; names in it (UTF-8) are shown in the console's code page, with '?'
// for what it cannot show. On POSIX the bytes go out as they are.
void writeConsole(std::FILE* out, std::string_view text);
// The stream is a terminal (a console window on Windows).
bool isTerminal(std::FILE* stream);
// Before any file is opened: a closed standard stream gets the null device, so that no file
// takes its place. False when that fails.
bool claimClosedStandardStreams();
// A closed output pipe or a file size limit makes the failing write return an error (which the
// fatal path reports and cleans up after) instead of ending the process.
void keepRunningOnFailedWrites();

// ---- Names ----

// The characters that end a directory part of a name.
extern const char* const kNameSeparators;
enum class NameKind { missing, regular, directory, other };
// What the name is (following links); a device name is "other".
NameKind kindOf(const std::string& name);
// The file's identity at its name now; false when it cannot be found.
bool identityAtName(const std::string& name, FileIdentity& identity);
// A stream for binary reading, or nullptr.
std::FILE* openForReading(const std::string& name);
// False when the file exists but cannot be opened for update or is marked read-only.
bool writableIfExists(const std::string& name);
// The file the result replaces: the target, or the regular file a symbolic link names. False
// when the target is another user's link in a shared sticky directory, which is not followed.
bool replacedFileName(const std::string& target, std::string& replaced);
// Moves the temporary file onto the replaced file in one step.
bool replaceFile(const std::string& temporary, const std::string& replaced);
// True when files open in this process must be closed before they are replaced.
extern const bool kReplacingNeedsFilesClosed;
bool removeFile(const std::string& name);
// Makes a completed replacement durable (the directory entry), where the system needs that.
void syncDirectoryOf(const std::string& name);
// A random 32-bit value for a temporary file name.
uint32_t randomValue();

// ---- Open files ----

enum class OpenResult { opened, notRegular, inUse, failed };
// Opens the source for reading without waiting on a pipe or device, shared for reading only
// where the system has share modes, unbuffered; notes its identity.
OpenResult openSource(const std::string& name, std::FILE*& stream, FileIdentity& identity);
bool identityOf(std::FILE* stream, FileIdentity& identity);
// Takes a lock on the whole file without waiting: shared (other readers may) or exclusive.
bool tryLock(std::FILE* stream, bool exclusive);
// Opens the file that the result will replace, for its lock and its attributes; nullptr when
// it cannot be opened (inUse tells whether another program holds it for writing).
std::FILE* openReplaced(const std::string& name, bool& inUse);
enum class CreateResult { created, exists, failed };
// Creates a new file exclusively (owner only, never through a link), unbuffered.
CreateResult createTemporary(const std::string& name, std::FILE*& stream);
// Opens the closed temporary file again for update.
std::FILE* reopenTemporary(const std::string& name);
// Reads up to size bytes at the file position: the count, 0 at the end, -1 on a failure.
// Interrupted reads are repeated.
int64_t readSome(int fd, uint8_t* data, size_t size);
// The same at offset, without moving the file position.
int64_t readSomeAt(int fd, uint8_t* data, size_t size, uint64_t offset);
// Starts the write-back of a written range (a hint); flushes data, or data and metadata.
void startWriteBack(int fd, uint64_t offset, uint64_t length);
bool syncData(int fd);
bool syncAll(int fd);
// Gives the finished temporary file the permissions, owner, extended attributes or file
// attributes of the file it replaces (fd -1: a new file's under the user's defaults).
void takeOverPermissions(int fd, int replaced);

// ---- Interrupts ----

// Installs the handlers that remove the noted temporary file when the process is stopped from
// outside (signals; console events on Windows) or by a fault of its own, and then let it end as
// it would have.
void removeTemporaryOnInterrupts();
// The temporary file that exists from now on, and its end (moved onto the target or deleted).
// Both are called inside an InterruptBlock together with the creation, rename or removal of
// the file, so that no handler finds a file without its name or a name without its file.
void noteTemporaryFile(const std::string& name);
void forgetTemporaryFile();

// Holds back the interrupts for its lifetime; they take effect when it ends.
class InterruptBlock {
public:
    InterruptBlock();
    ~InterruptBlock();
    InterruptBlock(const InterruptBlock&) = delete;
    InterruptBlock& operator=(const InterruptBlock&) = delete;

private:
    // The signal mask to restore (POSIX); on Windows a lock that the handler waits for holds
    // the events back.
    alignas(8) unsigned char previous_[128];
};

// Keeps every signal away from the threads started during its lifetime (the handlers run on
// the main thread only).
class ThreadStartMask {
public:
    ThreadStartMask();
    ~ThreadStartMask();
    ThreadStartMask(const ThreadStartMask&) = delete;
    ThreadStartMask& operator=(const ThreadStartMask&) = delete;

private:
    // The starting thread's signal mask (POSIX); console events need none.
    alignas(8) unsigned char previous_[128];
};

}  // namespace narvo::platform
