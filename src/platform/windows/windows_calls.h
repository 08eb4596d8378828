// The Windows calls of the run's file handling (files.cpp), each in one small function over the
// wide API: names are UTF-8 and become UTF-16 system names (\\?\ beyond the old length
// limit); open files are C run-time descriptors over their handles.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "driver/run_options.h"

namespace narvo::windows {

// The characters that end a directory part of a name.
inline constexpr const char* kNameSeparators = "/\\:";

enum class NameKind { missing, regular, directory, other };
// What the name is; a reserved device name (CON, NUL.TXT, COM1, ...) is "other".
NameKind kindOf(const std::string& name);
// The file's identity at its name now; false when it cannot be found.
bool identityAtName(const std::string& name, FileIdentity& identity);
// A stream for binary reading (a directory opens too), or nullptr.
std::FILE* openForReading(const std::string& name);

enum class OpenResult { opened, notRegular, directory, missing, inUse, failed };
// Opens the source for reading, shared for reading only, unbuffered; notes its identity.
OpenResult openSource(const std::string& name, std::FILE*& stream, FileIdentity& identity);
bool identityOf(int fd, FileIdentity& identity);

enum class ReplacedResult { missing, opened, notRegular, readOnly, inUse, otherLinks };
// Opens the existing file that the result replaces, for its lock and its attributes: nobody
// may write it while the run holds it.
ReplacedResult openReplaced(const std::string& name, int& fd, FileIdentity& identity);
// The checks of openReplaced that need no open (a device, a directory, the read-only
// attribute), for the source converted in place, which the run holds open already.
ReplacedResult checkReplaced(const std::string& name);
// A lock on the whole file without waiting: shared (other readers may) or exclusive.
bool tryLock(int fd, bool exclusive);
void closeDescriptor(int fd);

enum class CreateResult { created, exists, failed };
// Creates a new file exclusively (CREATE_NEW), unbuffered.
CreateResult createTemporary(const std::string& name, std::FILE*& stream);
std::FILE* reopenTemporary(const std::string& name);
// Moves the temporary file onto the replaced one in one step (MoveFileExW).
bool replaceFile(const std::string& temporary, const std::string& replaced);
bool removeFile(const std::string& name);
uint32_t randomValue();

// Reads up to size bytes at the file position, or at offset without moving it: the count, 0 at
// the end, -1 on a failure.
int64_t readSome(int fd, uint8_t* data, size_t size);
int64_t readSomeAt(int fd, uint8_t* data, size_t size, uint64_t offset);
bool syncAll(int fd);
// Gives the finished temporary file the hidden, system and archive attributes of the file it
// replaces.
void takeOverAttributes(int fd, int replaced);

// The temporary file that exists from now on, and its end; both inside an InterruptBlock with
// the creation, move or removal of the file, so that no console event handler finds a file
// without its name or a name without its file.
void noteTemporaryFile(const std::string& name);
void forgetTemporaryFile();

// Holds back the console events' clean-up for its lifetime.
class InterruptBlock {
public:
    InterruptBlock();
    ~InterruptBlock();
    InterruptBlock(const InterruptBlock&) = delete;
    InterruptBlock& operator=(const InterruptBlock&) = delete;
};

}  // namespace narvo::windows
