// What the driver needs of the system besides the run's files: the console, the command line,
// the standard streams, the interrupt clean-up and the flushing thread's calls. The run's file
// handling (driver/files.h) is the other half of the platform layer. One implementation of
// both is compiled (platform/posix, platform/windows); the driver above calls nothing else of
// the system and holds no system-specific code.
//
// Names are UTF-8 strings throughout (on POSIX any bytes, as the system takes them).
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace narvo::platform {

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
// Installs the handlers that remove the temporary file of a run when the process is stopped
// from outside (signals; console events on Windows) or by a fault of its own, and then let it
// end as it would have.
void removeTemporaryOnInterrupts();

// Flushes the data written to the open file to its disk (the flushing thread).
bool syncData(int fd);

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
