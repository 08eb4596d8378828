// Helpers of the whole-run fault tests: snapshots of a directory, the temporary files left in
// it, the fatal line, pseudo-random data, and runs of the program in the background, under a
// file size limit, with a time limit or with the fault library preloaded.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "common/build_settings.h"
#include "driver/run.h"
#include "test_support.h"

namespace narvo::test {

using Snapshot = std::map<std::string, Bytes>;

// Every regular file of the directory with its contents.
inline Snapshot snapshot(const fs::path& dir) {
    Snapshot files;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.is_regular_file())
            files[entry.path().filename().string()] = readFile(entry.path());
    return files;
}

inline std::vector<std::string> temporaryFiles(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        std::string name = entry.path().filename().string();
        if (name.size() >= 4 && name.compare(name.size() - 4, 4, ".$$$") == 0)
            names.push_back(name);
    }
    return names;
}

inline std::string numberedLines(int count, int tag) {
    std::string text;
    for (int i = 0; i < count; ++i)
        text += "file " + std::to_string(tag) + " line " + std::to_string(i) + " of the text\r\n";
    return text;
}

// Checks a run that must fail: status 1, the fatal line, and the directory as before.
inline void expectCleanFailure(const RunResult& r, const std::string& message, const fs::path& dir,
                               const Snapshot& before) {
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find(fatalLine(message)), std::string::npos) << r.output;
    EXPECT_EQ(r.errors, "");  // the program writes nothing there; sanitizer reports would
    EXPECT_TRUE(temporaryFiles(dir).empty());
    EXPECT_TRUE(snapshot(dir) == before) << "files changed by a failed run";
}

// Runs narvo with a file size limit of `blocks` 512-byte blocks. The limit's signal keeps its
// default action (ending the process), as in a user's shell; the program must turn the limit
// into a failed write of its own.
inline RunResult runLimited(int blocks, const std::vector<std::string>& args, const fs::path& cwd) {
    std::vector<std::string> shellArgs{
        "-c", "ulimit -f " + std::to_string(blocks) + "; exec \"$0\" \"$@\"", NARVO_BINARY};
    shellArgs.insert(shellArgs.end(), args.begin(), args.end());
    return runProgram("/bin/sh", shellArgs, cwd);
}

// Starts narvo in `cwd` without waiting for it, its standard output discarded.
inline pid_t startNarvo(const std::vector<std::string>& args, const fs::path& cwd) {
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(cwd.c_str()) != 0) _exit(127);
        int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        std::vector<char*> argv{const_cast<char*>(NARVO_BINARY)};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(NARVO_BINARY, argv.data());
        _exit(127);
    }
    return pid;
}

// A run that must finish on its own within a minute; a hang shows as status 128 + 9.
inline RunResult runWithTimeout(const std::vector<std::string>& args, const fs::path& cwd) {
    std::vector<std::string> timeoutArgs{"-s", "KILL", "60", NARVO_BINARY};
    timeoutArgs.insert(timeoutArgs.end(), args.begin(), args.end());
    RunResult r = runProgram("/usr/bin/timeout", timeoutArgs, cwd);
    if (r.status == 137) r.status = 128 + SIGKILL;  // timeout reports the kill this way
    return r;
}

// Runs narvo with the fault library preloaded and the given NAME=value settings.
inline RunResult runWithShim(const std::vector<std::string>& settings,
                             const std::vector<std::string>& args, const fs::path& cwd) {
    std::vector<std::string> envArgs{std::string("LD_PRELOAD=") + NARVO_FAULT_SHIM,
                                     "ASAN_OPTIONS=verify_asan_link_order=0"};
    envArgs.insert(envArgs.end(), settings.begin(), settings.end());
    envArgs.push_back(NARVO_BINARY);
    envArgs.insert(envArgs.end(), args.begin(), args.end());
    return runProgram("/usr/bin/env", envArgs, cwd);
}

// Waits up to ten seconds for a temporary file to appear in dir.
inline bool awaitTemporaryFile(const fs::path& dir) {
    for (int i = 0; i < 10000; ++i) {
        if (!temporaryFiles(dir).empty()) return true;
        usleep(1000);
    }
    return false;
}

struct InProcessRun {
    int status;
    std::string output;
};

// The whole program run inside the test process, its source read through what the factory
// puts between the file and the codec (a source that fails or changes the file part way).
inline InProcessRun runInProcess(const std::vector<std::string>& args,
                                 const narvo::SourceFactory& factory) {
    std::vector<const char*> argv{"narvo"};
    for (const auto& a : args) argv.push_back(a.c_str());
    char* buffer = nullptr;
    size_t length = 0;
    std::FILE* out = open_memstream(&buffer, &length);
    const narvo::BuildSettings settings{"NARVO", 32000, 2048, false};
    int status =
        narvo::runNarvo(static_cast<int>(argv.size()), argv.data(), settings, out, factory);
    std::fclose(out);
    InProcessRun run{status, std::string(buffer, length)};
    std::free(buffer);
    return run;
}

}  // namespace narvo::test
