// Shared helpers of the tests: scratch directories, whole-file reads and writes, fixtures,
// pseudo-random data, the fatal line, and running the built programs with their standard
// output and exit status captured. The codec helpers are in codec_support.h.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace narvo::test {

namespace fs = std::filesystem;

using Bytes = std::vector<uint8_t>;

inline Bytes readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeFile(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

inline void writeFile(const fs::path& path, const std::string& text) {
    writeFile(path, Bytes(text.begin(), text.end()));
}

inline Bytes toBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

#ifdef NARVO_FIXTURE_DIR
inline fs::path fixture(const std::string& name) { return fs::path(NARVO_FIXTURE_DIR) / name; }
#endif

// Pseudo-random bytes below alphabet, the same for the same seed.
inline Bytes randomBytes(size_t size, uint32_t seed, uint32_t alphabet = 256) {
    std::mt19937 rng(seed);
    Bytes bytes(size);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng() % alphabet);
    return bytes;
}

// The program's fatal message line: the banner text centred on 80 columns, at least one blank.
inline std::string fatalLine(const std::string& message) {
    const std::string text = "*** " + message + ", use \"-h\" for help ***";
    const size_t blanks = text.size() >= 79 ? 1 : (80 - text.size()) / 2;
    return "\r" + std::string(blanks, ' ') + text + "\n";
}

// A fresh directory under the system's temporary directory, removed when the object dies.
class ScratchDir {
public:
    ScratchDir() {
        std::string pattern = (fs::temp_directory_path() / "narvo-test-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~ScratchDir() {
        std::error_code ec;
        fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const fs::path& path() const { return path_; }
    fs::path operator/(const std::string& name) const { return path_ / name; }
    // Names in the directory, sorted.
    std::vector<std::string> names() const {
        std::vector<std::string> result;
        for (const auto& entry : fs::directory_iterator(path_))
            result.push_back(entry.path().filename().string());
        std::sort(result.begin(), result.end());
        return result;
    }

private:
    fs::path path_;
};

struct RunResult {
    int status = -1;     // exit status, or 128 + signal
    std::string output;  // standard output
    std::string errors;  // standard error (the program writes none)
};

inline std::string readAll(int fd) {
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
    return text;
}

// Runs a program with arguments in a working directory. Standard output and standard error go
// to temporary files, so any amount of output is captured without deadlock. A process running
// as root may name another user to run the program as (kSameUser: as itself); a child that
// cannot become that user or reach the directory ends with status 127.
constexpr uid_t kSameUser = static_cast<uid_t>(-1);
inline RunResult runProgram(const std::string& program, const std::vector<std::string>& args,
                            const fs::path& cwd, uid_t asUser = kSameUser) {
    FILE* out = std::tmpfile();
    FILE* err = std::tmpfile();
    pid_t pid = fork();
    if (pid == 0) {
        if (asUser != kSameUser &&
            (setgroups(0, nullptr) != 0 || setgid(asUser) != 0 || setuid(asUser) != 0))
            _exit(127);
        if (chdir(cwd.c_str()) != 0) _exit(127);
        dup2(fileno(out), 1);
        dup2(fileno(err), 2);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    RunResult result;
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    lseek(fileno(out), 0, SEEK_SET);
    lseek(fileno(err), 0, SEEK_SET);
    result.output = readAll(fileno(out));
    result.errors = readAll(fileno(err));
    std::fclose(out);
    std::fclose(err);
    return result;
}

#ifdef NARVO_BINARY
inline RunResult runNarvo(const std::vector<std::string>& args, const fs::path& cwd,
                          uid_t asUser = kSameUser) {
    return runProgram(NARVO_BINARY, args, cwd, asUser);
}
inline RunResult runNarvo16(const std::vector<std::string>& args, const fs::path& cwd) {
    return runProgram(NARVO16_BINARY, args, cwd);
}
#endif

}  // namespace narvo::test
