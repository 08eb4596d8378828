// The system calls of the program's file handling, each in one small function, so that the
// rest of the driver decides on objects (open descriptors) and never on names looked up twice.
// Every name given here is one component, resolved in an open directory and never through a
// symbolic link; the calls that only Linux has are behind a check with a fallback.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace narvo::files {

constexpr int kNone = -1;

// A directory held for name lookups only (no reading needed): the working directory (for a
// relative name), the root, or a directory entry of `at` that is a directory and no link.
int openCurrentDirectory();
int openRootDirectory();
int openSubdirectory(int at, const char* name);
// The same directory again, opened for reading, as its sync and flags need; kNone when the
// caller may only search it.
int openForSync(int directory);

// The entry itself, links not followed. False with errno when it cannot be seen.
bool entryInfo(int directory, const char* name, struct stat& info);
bool openInfo(int fd, struct stat& info);
// The owner and text of the link at name, both of one link; false (errno EINVAL) when the
// entry is no link.
bool readLink(int directory, const char* name, uid_t& owner, std::string& text);

// Opens a regular file of the directory without waiting (a pipe put in its place), for
// reading, or for update; a link in its place fails with ELOOP.
int openEntryForReading(const char* path);
int openEntryForUpdate(int directory, const char* name);
int createExclusive(int directory, const char* name);
// Clears the non-blocking flag that the opens above set.
bool makeBlocking(int fd);
void closeDescriptor(int fd);

bool renameEntry(int directory, const char* from, const char* to);
bool removeEntry(int directory, const char* name);
bool syncDescriptor(int fd);
// Starts the write-back of a range of the file without waiting for it (a hint: nothing where
// the system has no such call).
void startWriteBack(int fd, uint64_t offset, uint64_t size);

// The directory's file system flags: new names may be added but none removed (append-only),
// or no change at all (immutable). False where the file system keeps no such flags.
bool refusesRemovals(int directory);

enum class LockResult { locked, heldByAnother, unsupported, failed };
// A non-blocking flock, shared or exclusive.
LockResult lockDescriptor(int fd, bool exclusive);

// Extended attributes of an open file. The list is the names, each ended by a NUL; a file
// system without attributes has an empty list.
bool listAttributes(int fd, std::vector<char>& names);
enum class AttributeRead { read, gone, failed };
AttributeRead readAttribute(int fd, const char* name, std::vector<char>& value);
bool writeAttribute(int fd, const char* name, const std::vector<char>& value);
bool setOwner(int fd, uid_t owner, gid_t group);
bool setMode(int fd, mode_t mode);

// Four random bytes from the system, or a value mixed from the process's own.
uint32_t randomValue();

}  // namespace narvo::files
