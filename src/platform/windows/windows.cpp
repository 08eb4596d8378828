// The Windows implementation of platform.h and of the calls of the run's file handling
// (windows_calls.h, used by files.cpp), through the wide (UTF-16) API. In this order: names
// and their conversion, the program and its console, names as files, open files, console
// events.
//
// Files are opened with CreateFileW and handed to the C run-time as binary streams, so that the
// driver writes them as on POSIX. The source is shared for reading only while the run holds
// it; the temporary file is created with CREATE_NEW beside the target, flushed with
// FlushFileBuffers and moved onto the target with MoveFileExW (MOVEFILE_REPLACE_EXISTING |
// MOVEFILE_WRITE_THROUGH): one rename, so that the old or the new target is there at every
// moment, for a target that exists or not. ReplaceFileW would keep more of the old file (its
// security descriptor and streams) but works in several steps, any of which can fail with the
// target moved aside. The hidden, system and archive attributes are copied onto the temporary
// file before the move instead; its access list is the one any new file in the directory
// inherits.
//
// windows.h first: the others build on its types.
// clang-format off
#include <windows.h>
#include <bcrypt.h>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>
// clang-format on

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "platform/windows/windows_calls.h"

namespace narvo {

namespace {

std::wstring widened(std::string_view text) {
    if (text.empty()) return {};
    int size =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(size > 0 ? size : 0), L'\0');
    if (size > 0)
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                            size);
    return wide;
}

std::string narrowed(const wchar_t* text, UINT codePage, bool replaceUnknown) {
    int length = static_cast<int>(std::wcslen(text));
    if (length == 0) return {};
    // UTF-8 and UTF-7 take no replacement character.
    bool canReplace = replaceUnknown && codePage != CP_UTF8 && codePage != CP_UTF7;
    int size = WideCharToMultiByte(codePage, 0, text, length, nullptr, 0,
                                   canReplace ? "?" : nullptr, nullptr);
    std::string narrow(static_cast<size_t>(size > 0 ? size : 0), '\0');
    if (size > 0)
        WideCharToMultiByte(codePage, 0, text, length, narrow.data(), size,
                            canReplace ? "?" : nullptr, nullptr);
    return narrow;
}

bool startsWith(const std::wstring& text, const wchar_t* prefix) {
    return text.rfind(prefix, 0) == 0;
}

// The name as the system takes it: wide, with backslashes, and beyond the old length limit of
// 260 characters as an absolute \\?\ name (which the system takes as it is, without the
// limit).
std::wstring systemName(const std::string& name) {
    std::wstring wide = widened(name);
    for (wchar_t& c : wide)
        if (c == L'/') c = L'\\';
    constexpr size_t kShortEnough = 240;  // room for a temporary file's name beside it
    if (wide.size() < kShortEnough || startsWith(wide, L"\\\\?\\")) return wide;
    DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (size == 0) return wide;
    std::wstring full(size, L'\0');
    size = GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
    full.resize(size);
    if (startsWith(full, L"\\\\.\\")) return full;  // a device
    if (startsWith(full, L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

// CON, PRN, AUX, NUL, COM1 to COM9 and LPT1 to LPT9 name devices in every directory, in any
// case, with any extension and with blanks before it.
bool isReservedDeviceName(const std::string& name) {
    size_t start = name.find_last_of("/\\:");
    std::string base = name.substr(start == std::string::npos ? 0 : start + 1);
    base = base.substr(0, base.find('.'));
    while (!base.empty() && base.back() == ' ') base.pop_back();
    for (char& c : base)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL") return true;
    if (base == "CONIN$" || base == "CONOUT$") return true;
    return base.size() == 4 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0) &&
           base[3] >= '1' && base[3] <= '9';
}

// A name of the device namespace (\\.\PIPE\..., \\.\COM1) is never a regular file.
bool isDeviceNamespace(const std::string& name) {
    return name.size() >= 4 && (name[0] == '\\' || name[0] == '/') &&
           (name[1] == '\\' || name[1] == '/') && name[2] == '.' &&
           (name[3] == '\\' || name[3] == '/');
}

bool namesDevice(const std::string& name) {
    return isReservedDeviceName(name) || isDeviceNamespace(name);
}

HANDLE handleOf(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

FileIdentity identityFrom(const BY_HANDLE_FILE_INFORMATION& info) {
    FileIdentity identity;
    identity.device = info.dwVolumeSerialNumber;
    identity.inode = static_cast<uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
    identity.size = static_cast<uint64_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
    // 100-nanosecond steps since 1601.
    uint64_t ticks = static_cast<uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32 |
                     info.ftLastWriteTime.dwLowDateTime;
    identity.modifiedSeconds = static_cast<int64_t>(ticks / 10000000);
    identity.modifiedNanoseconds = static_cast<int64_t>(ticks % 10000000) * 100;
    return identity;
}

bool identityOfHandle(HANDLE handle, FileIdentity& identity, DWORD* attributes = nullptr) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle, &info)) return false;
    identity = identityFrom(info);
    if (attributes != nullptr) *attributes = info.dwFileAttributes;
    return true;
}

// The C run-time stream over an open handle, which it then owns; nullptr (and the handle
// closed) when that fails.
std::FILE* streamOver(HANDLE handle, int flags, const char* mode) {
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), flags | _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
        return nullptr;
    }
    std::FILE* stream = _fdopen(fd, mode);
    if (stream == nullptr) _close(fd);
    return stream;
}

HANDLE openHandle(const std::string& name, DWORD access, DWORD share, DWORD disposition,
                  DWORD flags = FILE_ATTRIBUTE_NORMAL) {
    return CreateFileW(systemName(name).c_str(), access, share, nullptr, disposition, flags,
                       nullptr);
}

}  // namespace

// ---- The program and its console ----

namespace platform {

const char* editionLine() { return "Windows Console Edition"; }

std::vector<std::string> commandLine(int argc, char** argv) {
    // The arguments in argv went through the ANSI code page and lost what it cannot show; the
    // UTF-16 command line has every name as it was given.
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> arguments;
    for (int i = 0; i < count; ++i) arguments.push_back(narrowed(wide[i], CP_UTF8, false));
    LocalFree(wide);
    return arguments;
}

void writeConsole(std::FILE* out, std::string_view text) {
    bool ascii = true;
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
    if (ascii) {
        std::fwrite(text.data(), 1, text.size(), out);
        return;
    }
    UINT codePage = GetConsoleOutputCP();
    if (codePage == 0) codePage = GetACP();
    std::string shown = narrowed(widened(text).c_str(), codePage, true);
    std::fwrite(shown.data(), 1, shown.size(), out);
}

bool isTerminal(std::FILE* stream) {
    DWORD mode = 0;
    return GetConsoleMode(handleOf(_fileno(stream)), &mode) != 0;
}

bool claimClosedStandardStreams() {
    std::FILE* const streams[] = {stdin, stdout, stderr};
    for (int fd = 0; fd <= 2; ++fd) {
        if (_get_osfhandle(fd) >= 0) continue;
        if (std::freopen("NUL", fd == 0 ? "r" : "w", streams[fd]) == nullptr) return false;
    }
    return true;
}

void keepRunningOnFailedWrites() {
    // A failed write returns its error on Windows: there is no signal to turn off.
}

bool syncData(int fd) { return FlushFileBuffers(handleOf(fd)) != 0; }

// Console events reach the process on a thread of their own, never on the others.
ThreadStartMask::ThreadStartMask() {}

ThreadStartMask::~ThreadStartMask() {}

}  // namespace platform

// ---- Names ----

namespace windows {

NameKind kindOf(const std::string& name) {
    if (namesDevice(name)) return NameKind::other;
    DWORD attributes = GetFileAttributesW(systemName(name).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return NameKind::missing;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? NameKind::directory : NameKind::regular;
}

bool identityAtName(const std::string& name, FileIdentity& identity) {
    if (namesDevice(name)) return false;
    HANDLE handle = openHandle(name, FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
    if (handle == INVALID_HANDLE_VALUE) return false;
    bool known = identityOfHandle(handle, identity);
    CloseHandle(handle);
    return known;
}

std::FILE* openForReading(const std::string& name) {
    if (namesDevice(name)) return nullptr;
    // A directory opens too (its reads fail), as on POSIX: the caller tells it apart.
    HANDLE handle = openHandle(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    return streamOver(handle, _O_RDONLY, "rb");
}

bool replaceFile(const std::string& temporary, const std::string& replaced) {
    return MoveFileExW(systemName(temporary).c_str(), systemName(replaced).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

bool removeFile(const std::string& name) {
    return DeleteFileW(systemName(name).c_str()) != 0 || GetLastError() == ERROR_FILE_NOT_FOUND;
}

uint32_t randomValue() {
    uint32_t value = 0;
    if (BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&value), sizeof value,
                        BCRYPT_USE_SYSTEM_PREFERRED_RNG) == 0)
        return value;
    return static_cast<uint32_t>(std::rand()) ^ static_cast<uint32_t>(GetCurrentProcessId()) << 16;
}

// ---- Open files ----

OpenResult openSource(const std::string& name, std::FILE*& stream, FileIdentity& identity) {
    if (namesDevice(name)) return OpenResult::notRegular;
    // Others may read it meanwhile, but not write it.
    HANDLE handle =
        openHandle(name, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING,
                   FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_BACKUP_SEMANTICS);
    if (handle == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        if (error == ERROR_SHARING_VIOLATION) return OpenResult::inUse;
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
                       error == ERROR_INVALID_NAME
                   ? OpenResult::missing
                   : OpenResult::failed;
    }
    DWORD attributes = 0;
    bool known = identityOfHandle(handle, identity, &attributes);
    if (known && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        CloseHandle(handle);
        return OpenResult::directory;
    }
    if (!known || GetFileType(handle) != FILE_TYPE_DISK) {
        CloseHandle(handle);
        return OpenResult::notRegular;
    }
    stream = streamOver(handle, _O_RDONLY, "rb");
    if (stream == nullptr) return OpenResult::failed;
    std::setvbuf(stream, nullptr, _IONBF, 0);
    return OpenResult::opened;
}

bool identityOf(int fd, FileIdentity& identity) { return identityOfHandle(handleOf(fd), identity); }

ReplacedResult checkReplaced(const std::string& name) {
    if (namesDevice(name)) return ReplacedResult::notRegular;
    DWORD attributes = GetFileAttributesW(systemName(name).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return ReplacedResult::missing;  // a new target
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return ReplacedResult::notRegular;
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) return ReplacedResult::readOnly;
    return ReplacedResult::opened;
}

ReplacedResult openReplaced(const std::string& name, int& fd, FileIdentity& identity) {
    fd = -1;
    if (ReplacedResult checked = checkReplaced(name); checked != ReplacedResult::opened)
        return checked;
    // Opened for update, which is also the test that it may be written; nobody may write it
    // while the run holds it, and one who writes it already holds it.
    HANDLE handle = openHandle(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING);
    if (handle == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND) return ReplacedResult::missing;
        return error == ERROR_SHARING_VIOLATION ? ReplacedResult::inUse : ReplacedResult::readOnly;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    bool known = GetFileInformationByHandle(handle, &info) != 0;
    if (!known || GetFileType(handle) != FILE_TYPE_DISK) {
        CloseHandle(handle);
        return ReplacedResult::notRegular;
    }
    fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDWR | _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
        return ReplacedResult::readOnly;
    }
    identity = identityFrom(info);
    // Replacing one name of a file with several would split it from the others silently.
    return info.nNumberOfLinks > 1 ? ReplacedResult::otherLinks : ReplacedResult::opened;
}

bool tryLock(int fd, bool exclusive) {
    OVERLAPPED whole{};
    DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
    return LockFileEx(handleOf(fd), flags, 0, MAXDWORD, MAXDWORD, &whole) != 0;
}

void closeDescriptor(int fd) {
    if (fd >= 0) _close(fd);
}

CreateResult createTemporary(const std::string& name, std::FILE*& stream) {
    // Shared for deletion only, so that the console event handler can remove it while it is
    // open.
    HANDLE handle = openHandle(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE, CREATE_NEW);
    if (handle == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ? CreateResult::exists
                                                                           : CreateResult::failed;
    }
    stream = streamOver(handle, _O_RDWR, "wb");
    if (stream == nullptr) {
        DeleteFileW(systemName(name).c_str());
        return CreateResult::failed;
    }
    std::setvbuf(stream, nullptr, _IONBF, 0);
    return CreateResult::created;
}

std::FILE* reopenTemporary(const std::string& name) {
    HANDLE handle =
        openHandle(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE, OPEN_EXISTING);
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    return streamOver(handle, _O_RDWR, "rb+");
}

namespace {
constexpr DWORD kLargestRead = 1u << 30;

int64_t readResult(BOOL done, DWORD got) {
    if (done) return got;
    DWORD error = GetLastError();
    return error == ERROR_HANDLE_EOF || error == ERROR_BROKEN_PIPE ? 0 : -1;
}
}  // namespace

int64_t readSome(int fd, uint8_t* data, size_t size) {
    DWORD got = 0;
    DWORD asked = size < kLargestRead ? static_cast<DWORD>(size) : kLargestRead;
    BOOL done = ReadFile(handleOf(fd), data, asked, &got, nullptr);
    return readResult(done, got);
}

int64_t readSomeAt(int fd, uint8_t* data, size_t size, uint64_t offset) {
    // A positioned read of a synchronous handle moves its position: put it back afterwards.
    HANDLE handle = handleOf(fd);
    LARGE_INTEGER zero{}, position{};
    if (!SetFilePointerEx(handle, zero, &position, FILE_CURRENT)) return -1;
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    DWORD asked = size < kLargestRead ? static_cast<DWORD>(size) : kLargestRead;
    BOOL done = ReadFile(handle, data, asked, &got, &at);
    int64_t result = readResult(done, got);
    if (!SetFilePointerEx(handle, position, nullptr, FILE_BEGIN)) return -1;
    return result;
}

bool syncAll(int fd) { return FlushFileBuffers(handleOf(fd)) != 0; }

void takeOverAttributes(int fd, int replaced) {
    // The attributes a user gave the replaced file stay; read-only targets are refused before.
    constexpr DWORD kKept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                            FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    if (replaced < 0) return;
    BY_HANDLE_FILE_INFORMATION old{};
    if (!GetFileInformationByHandle(handleOf(replaced), &old)) return;
    FILE_BASIC_INFO basic{};
    HANDLE handle = handleOf(fd);
    if (!GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)) return;
    DWORD kept = old.dwFileAttributes & kKept;
    basic.FileAttributes = kept != 0 ? kept : FILE_ATTRIBUTE_NORMAL;
    SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic);
}

}  // namespace windows

// ---- Console events ----
// Ctrl-C, Ctrl-Break, the closed console window, log-off and shut-down end the process from a
// thread of their own; the handler removes the noted temporary file first. A fault that ends
// the process does so too. The name has to be kept where the handlers can reach it, so this is
// the one piece of process-wide state of a run.

namespace {

std::atomic<wchar_t*> pendingTemporary{nullptr};
// Held by an InterruptBlock and by the handler: the handler waits for the block to end.
SRWLOCK interruptLock = SRWLOCK_INIT;

BOOL WINAPI removeAndStop(DWORD) {
    AcquireSRWLockExclusive(&interruptLock);
    if (wchar_t* name = pendingTemporary.exchange(nullptr)) DeleteFileW(name);
    // Kept locked: no new temporary file is made while the process ends. The next handler
    // (the system's) ends it.
    return FALSE;
}

// A fault in the process itself (an access violation, say): the handler of the last resort
// removes the file too, without waiting for a block, since the fault may have come inside one.
LONG WINAPI removeAfterFault(EXCEPTION_POINTERS*) {
    if (wchar_t* name = pendingTemporary.exchange(nullptr)) DeleteFileW(name);
    return EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

void platform::removeTemporaryOnInterrupts() {
    SetConsoleCtrlHandler(removeAndStop, TRUE);
    SetUnhandledExceptionFilter(removeAfterFault);
}

void windows::noteTemporaryFile(const std::string& name) {
    std::wstring wide = systemName(name);
    auto* copy = static_cast<wchar_t*>(std::malloc((wide.size() + 1) * sizeof(wchar_t)));
    if (copy != nullptr) std::memcpy(copy, wide.c_str(), (wide.size() + 1) * sizeof(wchar_t));
    std::free(pendingTemporary.exchange(copy));
}

void windows::forgetTemporaryFile() { std::free(pendingTemporary.exchange(nullptr)); }

windows::InterruptBlock::InterruptBlock() { AcquireSRWLockExclusive(&interruptLock); }

windows::InterruptBlock::~InterruptBlock() { ReleaseSRWLockExclusive(&interruptLock); }

}  // namespace narvo
