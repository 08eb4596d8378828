// Runs of the program under strace: system calls made to fail or interrupted by a signal at a
// chosen call (strace's fault injection), and the order of the calls that make a result
// durable. Used where the preloaded fault library has no switch for the call, and for calls a
// preloaded library cannot see (those the C library makes itself).
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "host_tools.h"
#include "test_support.h"

namespace narvo::test {

// The skip reason when strace is missing, or an empty string.
inline std::string straceUnavailable() {
    return findOnPath("strace").empty() ? notInstalled("strace") : std::string();
}

// Runs narvo under strace with the given options (such as "-e", "inject=fsync:error=EIO:when=2"),
// following every thread, the trace itself discarded unless the options name a file for it.
inline RunResult runUnderStrace(const std::vector<std::string>& options,
                                const std::vector<std::string>& args, const fs::path& cwd) {
    // The leak checker of a sanitizer build cannot run under a tracer: it is left out there.
    std::vector<std::string> all{"-f", "-qq", "-E", "ASAN_OPTIONS=detect_leaks=0"};
    bool traced = false;
    for (const auto& o : options) traced = traced || o == "-o";
    if (!traced) all.insert(all.end(), {"-o", "/dev/null"});
    all.insert(all.end(), options.begin(), options.end());
    all.push_back(NARVO_BINARY);
    all.insert(all.end(), args.begin(), args.end());
    return runProgram(findOnPath("strace"), all, cwd);
}

// Runs narvo under strace and returns the calls that make the result durable, in their order,
// one line each: "fsync file", "fsync directory", "fdatasync" and "rename".
inline std::vector<std::string> durabilityCalls(const std::vector<std::string>& args,
                                                const fs::path& cwd, const fs::path& log,
                                                int* status) {
    RunResult r = runUnderStrace(
        {"-y", "-o", log.string(), "-e", "trace=fsync,fdatasync,rename,renameat,renameat2"}, args,
        cwd);
    *status = r.status;
    std::vector<std::string> calls;
    const Bytes bytes = readFile(log);
    std::istringstream lines(std::string(bytes.begin(), bytes.end()));
    for (std::string line; std::getline(lines, line);) {
        if (line.find("resumed>") != std::string::npos) continue;  // the second half of a call
        if (line.find("fdatasync(") != std::string::npos) {
            calls.push_back("fdatasync");
        } else if (line.find("rename") != std::string::npos) {
            calls.push_back("rename");
        } else if (size_t at = line.find("fsync("); at != std::string::npos) {
            // -y shows the file of the descriptor: fsync(3</dir/name>)
            size_t open = line.find('<', at), close = line.find(">)", at);
            const std::string path = open != std::string::npos && close != std::string::npos
                                         ? line.substr(open + 1, close - open - 1)
                                         : std::string();
            calls.push_back(fs::is_directory(path) ? "fsync directory" : "fsync file");
        }
    }
    return calls;
}

}  // namespace narvo::test
