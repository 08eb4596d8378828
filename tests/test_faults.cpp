// Whole runs under faults: a full disk or file size limit while writing, sources that cannot
// be read, truncated, damaged and randomly corrupted compressed files, targets that cannot be
// written, and many runs at once in one directory. Each failing run must end with status 1
// and its fatal line and leave every file exactly as it was, with no temporary file behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <random>
#include <regex>
#include <thread>

#include "common/build_settings.h"
#include "common/byte_stream.h"
#include "common/fatal.h"
#include "driver/run.h"
#include "fault_support.h"
#include "test_support.h"

using namespace narvo::test;

// The file size limit is hit while the buffer of a bit stream is emptied, while the host
// text header is rewritten (the flush before the rewrite fails), and while the last bytes
// are flushed. The temporary file is unbuffered, so every failure shows at its own write.
TEST(Faults, FileTooLargeWhileWriting) {
    const Bytes noise = randomBytes(60000, 1);
    const Bytes report = readFile(fixture("report.txt"));
    const Bytes reportSpk = readFile(fixture("report.txt.spk"));
    const Bytes nativeSpk = readFile(fixture("data.bin.n.spk"));
    const Bytes data = readFile(fixture("data.bin"));
    struct Case {
        const char* what;
        const Bytes* source;
        std::vector<std::string> args;
        int blocks;  // of 512 bytes
        std::string message;
    } cases[] = {
        {"compress in place", &noise, {"s", "-n"}, 16, "Error 1 Writing Temporary File"},
        {"compress to target", &noise, {"s", "t", "-n"}, 16, "Error 1 Writing Temporary File"},
        {"compress text in place", &report, {"s"}, 4, "Error 2 Writing Temporary File"},
        {"compress text to target", &report, {"s", "t"}, 4, "Error 2 Writing Temporary File"},
        {"compress text, larger limit", &report, {"s"}, 16, "Error 2 Writing Temporary File"},
        {"decompress in place", &reportSpk, {"s"}, 16, "Error 1 Writing Temporary File"},
        {"decompress to target", &reportSpk, {"s", "t"}, 16, "Error 1 Writing Temporary File"},
        {"decompress, last flush", &nativeSpk, {"s", "t"}, 16, "Error Writing Target File \"t\""},
        // 28672 bytes of host binary output, all of it in the last flush.
        {"compress binary, last flush",
         &data,
         {"s", "t", "-b"},
         16,
         "Error Writing Target File \"t\""},
        {"compress binary in place, last flush",
         &data,
         {"s", "-b"},
         16,
         "Error Writing Target File \"s\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        writeFile(dir / "s", *c.source);
        writeFile(dir / "t", std::string("the old target\n"));
        Snapshot before = snapshot(dir.path());
        expectCleanFailure(runLimited(c.blocks, c.args, dir.path()), c.message, dir.path(), before);
    }
}

// A run stopped by a signal while it writes (Ctrl-C, a kill, a closed terminal, a user signal,
// a timer, a CPU limit) ends by that signal, removes its temporary file and leaves the source
// as it was.
TEST(Faults, SignalsWhileWritingRemoveTheTemporaryFile) {
    ScratchDir dir;
    writeFile(dir / "big.bin", randomBytes(48u << 20, 3));
    Snapshot before = snapshot(dir.path());
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM,
                       SIGPROF, SIGXCPU, SIGRTMIN + 1}) {
        SCOPED_TRACE(signal);
        pid_t pid = startNarvo({"big.bin", "-n", "-q"}, dir.path());
        // Wait until the output has begun, then stop the run.
        for (int i = 0; i < 10000 && temporaryFiles(dir.path()).empty(); ++i) usleep(1000);
        ASSERT_FALSE(temporaryFiles(dir.path()).empty()) << "no temporary file appeared";
        usleep(20000);
        kill(pid, signal);
        int wstatus = 0;
        waitpid(pid, &wstatus, 0);
        ASSERT_TRUE(WIFSIGNALED(wstatus)) << "the run ended before the signal came";
        EXPECT_EQ(WTERMSIG(wstatus), signal);
        EXPECT_TRUE(temporaryFiles(dir.path()).empty());
        EXPECT_TRUE(snapshot(dir.path()) == before);
    }
}

// Standard output on a pipe whose reader has gone: the console lines are lost, but the run
// completes and its result replaces the source.
TEST(Faults, StandardOutputOnAPipeWithoutReader) {
    ScratchDir dir;
    const Bytes report = readFile(fixture("report.txt"));
    writeFile(dir / "a.txt", report);
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    close(ends[0]);
    pid_t pid = fork();
    if (pid == 0) {
        // As in a shell, whatever the test's own setting: the default action ends the process.
        signal(SIGPIPE, SIG_DFL);
        if (chdir(dir.path().c_str()) != 0) _exit(127);
        dup2(ends[1], 1);
        close(ends[1]);
        execl(NARVO_BINARY, NARVO_BINARY, "a.txt", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(ends[1]);
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    ASSERT_TRUE(WIFEXITED(wstatus)) << "ended by signal " << WTERMSIG(wstatus);
    EXPECT_EQ(WEXITSTATUS(wstatus), 0);
    EXPECT_TRUE(readFile(dir / "a.txt") == readFile(fixture("report.txt.spk")));
    EXPECT_EQ(dir.names(), std::vector<std::string>{"a.txt"});
}

// The real CPU time limit of a user's shell (ulimit -t), whose SIGXCPU ends the run.
TEST(Faults, CpuTimeLimitRemovesTheTemporaryFile) {
    ScratchDir dir;
    writeFile(dir / "big.bin", randomBytes(96u << 20, 4));
    Snapshot before = snapshot(dir.path());
    RunResult r = runProgram(
        "/bin/sh",
        {"-c", "ulimit -S -t 1; exec \"$0\" \"$@\"", NARVO_BINARY, "big.bin", "-n", "-q"},
        dir.path());
    ASSERT_EQ(r.status, 128 + SIGXCPU) << "the run ended before its CPU time ran out";
    EXPECT_TRUE(temporaryFiles(dir.path()).empty());
    EXPECT_TRUE(snapshot(dir.path()) == before);
}

// Terminations at random moments around the creation of the temporary file: whenever the
// signal comes, no temporary file stays behind.
TEST(Faults, SignalsAroundTheCreationOfTheTemporaryFile) {
    ScratchDir dir;
    writeFile(dir / "a.txt", numberedLines(2000, 7));
    Snapshot before = snapshot(dir.path());
    std::mt19937 rng(11);
    for (int i = 0; i < 60; ++i) {
        pid_t pid = startNarvo({"a.txt", "-q"}, dir.path());
        usleep(static_cast<useconds_t>(rng() % 3000));
        kill(pid, i % 2 == 0 ? SIGTERM : SIGINT);
        int wstatus = 0;
        waitpid(pid, &wstatus, 0);
        ASSERT_TRUE(temporaryFiles(dir.path()).empty()) << "after run " << i;
        if (readFile(dir / "a.txt")[0] == 5) {
            // The result was in place before the signal came: convert back for the next round.
            ASSERT_EQ(runNarvo({"a.txt", "-q"}, dir.path()).status, 0);
        }
        ASSERT_TRUE(snapshot(dir.path()) == before) << "after run " << i;
    }
}

TEST(Faults, SourceOrTargetIsADirectory) {
    ScratchDir dir;
    fs::create_directory(dir / "d");
    writeFile(dir / "d/inside", std::string("kept\n"));
    writeFile(dir / "a.txt", std::string("text\r\n"));
    Snapshot before = snapshot(dir.path());
    expectCleanFailure(runNarvo({"d"}, dir.path()), "Source file \"d\" is a directory", dir.path(),
                       before);
    expectCleanFailure(runNarvo({"a.txt", "d"}, dir.path()),
                       "Target file \"d\" is not a regular file", dir.path(), before);
    EXPECT_EQ(readFile(dir / "d/inside"), toBytes("kept\n"));
    // A pipe would block the run until a writer came, and its bytes could be read only once;
    // a device may never end.
    ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
    for (const char* source : {"pipe", "/dev/zero"}) {
        SCOPED_TRACE(source);
        expectCleanFailure(runWithTimeout({source, "-q"}, dir.path()),
                           "Source file \"" + std::string(source) + "\" is not a regular file",
                           dir.path(), before);
    }
}

namespace {

// Delivers the first `limit` bytes of the source stream, then fails as a read error of the
// real file does.
class FailingSource final : public narvo::ByteSource {
public:
    FailingSource(std::FILE* stream, std::string name, size_t limit)
        : stream_(stream), name_(std::move(name)), limit_(limit) {}
    size_t read(uint8_t* data, size_t size) override {
        if (delivered_ >= limit_)
            narvo::raiseFatal(narvo::formatNamed("Error Reading Source File \"%s\"", name_));
        size_t n = std::fread(data, 1, std::min(size, limit_ - delivered_), stream_);
        delivered_ += n;
        return n;
    }

private:
    std::FILE* stream_;
    std::string name_;
    size_t limit_;
    size_t delivered_ = 0;
};

}  // namespace

TEST(Faults, ReadFailingPartWay) {
    const Bytes noise = randomBytes(100000, 2);
    const Bytes nativeSpk = readFile(fixture("data.bin.n.spk"));
    const Bytes reportSpk = readFile(fixture("report.txt.spk"));
    struct Case {
        const char* what;
        const Bytes* source;
        bool toTarget;
        std::vector<std::string> switches;
        size_t limit;
    } cases[] = {
        {"compress in place", &noise, false, {"-n"}, 40000},
        {"compress to target", &noise, true, {"-b"}, 70000},
        {"compress, first read", &noise, false, {}, 0},
        {"decompress in place", &nativeSpk, false, {}, 10000},
        {"decompress to target", &reportSpk, true, {}, 5000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        const std::string source = (dir / "source.bin").string();
        writeFile(source, *c.source);
        std::vector<std::string> args{source};
        if (c.toTarget) {
            args.push_back((dir / "target.bin").string());
            writeFile(dir / "target.bin", std::string("the old target\n"));
        }
        args.insert(args.end(), c.switches.begin(), c.switches.end());
        Snapshot before = snapshot(dir.path());
        InProcessRun r = runInProcess(args, [&c](std::FILE* stream, const std::string& name) {
            return std::make_unique<FailingSource>(stream, name, c.limit);
        });
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_NE(r.output.find(fatalLine("Error Reading Source File \"" + source + "\"")),
                  std::string::npos)
            << r.output;
        EXPECT_TRUE(temporaryFiles(dir.path()).empty());
        EXPECT_TRUE(snapshot(dir.path()) == before);
    }
}

TEST(Faults, TruncatedCompressedFiles) {
    struct Case {
        const char* fixture;
        size_t keep;
        std::vector<std::string> switches;
    } cases[] = {
        {"report.txt.spk", 4000, {}},   // inside the codes
        {"report.txt.spk", 12, {}},     // the header alone
        {"report.txt.spk", 7, {"-d"}},  // inside the header
        {"data.bin.f80.spk", 9001, {"-b"}}, {"data.bin.n.spk", 20000, {}},
        {"ab.bin.n.spk", 5, {"-n", "-d"}},  {"report.txt.pack", 5000, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fixture) + " cut to " + std::to_string(c.keep));
        ScratchDir dir;
        Bytes bytes = readFile(fixture(c.fixture));
        bytes.resize(c.keep);
        writeFile(dir / "cut.spk", bytes);
        Snapshot before = snapshot(dir.path());
        std::vector<std::string> args{"cut.spk"};
        args.insert(args.end(), c.switches.begin(), c.switches.end());
        expectCleanFailure(runNarvo(args, dir.path()), "Input File \"cut.spk\" Incomplete",
                           dir.path(), before);
    }
}

TEST(Faults, DamagedHeaders) {
    struct Case {
        const char* fixture;
        std::vector<std::pair<size_t, uint8_t>> changes;
        std::vector<std::string> switches;
        std::string message;
    } cases[] = {
        {"report.txt.spk", {{0, 3}}, {"-d"}, "Invalid File Header: Narvo Version Flag"},
        {"report.txt.spk", {{1, 2}}, {"-d"}, "Invalid File Header: Fixed/Variable Block Flag"},
        {"report.txt.spk", {{2, 0}, {3, 0}}, {"-d"}, "Invalid File Header: Zero Record Length"},
        {"report.txt.spk", {{11, 1}}, {"-d"}, "Invalid File Header: Ambiguous Record Length"},
        {"report.txt.spk", {{4, 1}}, {"-d"}, "Invalid File Header: Non-Zero Filler 1"},
        {"report.txt.spk", {{7, 1}}, {"-d"}, "Invalid File Header: Non-Zero Filler 2"},
        {"report.txt.pack", {{5, 9}}, {"-d"}, "Invalid File Header: Non-Zero Filler 1"},
        {"data.bin.n.spk", {{0, 4}}, {"-n", "-d"}, "Invalid File Header: Narvo Version Flag"},
        {"data.bin.n.spk", {{1, 0}}, {"-n", "-d"}, "Invalid File Header: Validation Flag One"},
        {"data.bin.n.spk", {{3, 0}}, {"-n", "-d"}, "Invalid File Header: Validation Flag Three"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        ScratchDir dir;
        Bytes bytes = readFile(fixture(c.fixture));
        for (auto [offset, value] : c.changes) bytes[offset] = value;
        writeFile(dir / "bad.spk", bytes);
        Snapshot before = snapshot(dir.path());
        std::vector<std::string> args{"bad.spk"};
        args.insert(args.end(), c.switches.begin(), c.switches.end());
        expectCleanFailure(runNarvo(args, dir.path()), c.message, dir.path(), before);
    }
}

// Random bytes of compressed files overwritten, decompressed in place: each run completes or
// stops with a fatal line, never crashes or hangs, and a stopped run leaves the file alone.
TEST(Faults, RandomCorruptionNeverCrashesOrLosesTheSource) {
    const std::vector<std::pair<std::string, std::vector<std::string>>> files{
        {"report.txt.spk", {}},       {"data.bin.spk", {"-b"}}, {"data.bin.f80.spk", {"-b"}},
        {"data.bin.n.spk", {}},       {"runs.bin.n.spk", {}},   {"report.txt.pack", {}},
        {"data.bin.f80.pack", {"-b"}}};
    constexpr int kSeedsPerFile = 40;
    // In quiet mode the fatal line is the whole output of a stopped run.
    const std::regex fatalOnly("\r +\\*\\*\\* [^\r\n]+, use \"-h\" for help \\*\\*\\*\n");
    int completed = 0, stopped = 0;
    for (const auto& [name, switches] : files) {
        const Bytes original = readFile(fixture(name));
        for (int seed = 0; seed < kSeedsPerFile; ++seed) {
            SCOPED_TRACE(name + " seed " + std::to_string(seed));
            std::mt19937 rng(static_cast<uint32_t>(seed * 7919 + name.size()));
            Bytes bytes = original;
            int changes = 1 + static_cast<int>(rng() % 8);
            // Most changes hit the code stream; now and then one hits the header.
            for (int i = 0; i < changes; ++i) {
                size_t at = rng() % 5 == 0 ? rng() % 12 : 12 + rng() % (bytes.size() - 12);
                bytes[at] = static_cast<uint8_t>(rng());
            }
            ScratchDir dir;
            writeFile(dir / "f.spk", bytes);
            Snapshot before = snapshot(dir.path());
            std::vector<std::string> args{"f.spk", "-q"};
            args.insert(args.end(), switches.begin(), switches.end());
            RunResult r = runWithTimeout(args, dir.path());
            ASSERT_TRUE(r.status == 0 || r.status == 1) << "status " << r.status << r.output;
            ASSERT_EQ(r.errors, "");
            EXPECT_TRUE(temporaryFiles(dir.path()).empty());
            if (r.status == 1) {
                ++stopped;
                EXPECT_TRUE(std::regex_match(r.output, fatalOnly)) << r.output;
                EXPECT_TRUE(snapshot(dir.path()) == before);
            } else {
                ++completed;
                EXPECT_EQ(r.output, "\n");
            }
        }
    }
    RecordProperty("completed", completed);
    RecordProperty("stopped", stopped);
    // Both endings occur, so the corruption reaches the codecs as well as their checks.
    EXPECT_GT(completed, 0);
    EXPECT_GT(stopped, 0);
}

// Read-only targets are refused, in place and as a second name, for root (who could write
// them all the same) and for an unprivileged user: as root the runs go also as "nobody", once
// on a read-only file of its own and once on a file it may not write, in a directory of its
// own, where only the test of the target stops the run.
TEST(Faults, ReadOnlyTargets) {
    const bool root = geteuid() == 0;
    struct Case {
        const char* what;
        uid_t runAs;
        uid_t fileOwner;
        mode_t mode;
    } cases[] = {
        {"a read-only file of the caller", kSameUser, geteuid(), 0444},
        {"a read-only file of an unprivileged user", 65534, 65534, 0444},
        {"a file the unprivileged user may not write", 65534, 0, 0644},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.runAs != kSameUser && !root) continue;  // needs root to set up
        ScratchDir dir;
        chmod(dir.path().c_str(), 0755);
        const fs::path work = dir / "work";
        fs::create_directory(work);
        const uid_t user = c.runAs == kSameUser ? geteuid() : c.runAs;
        writeFile(work / "a.txt", std::string("some text\r\n"));
        writeFile(work / "old.spk", std::string("old target\n"));
        ASSERT_EQ(chown(work.c_str(), user, user), 0);
        ASSERT_EQ(chown((work / "a.txt").c_str(), user, user), 0);
        ASSERT_EQ(chown((work / "old.spk").c_str(), c.fileOwner, c.fileOwner), 0);
        chmod((work / "old.spk").c_str(), c.mode);
        Snapshot before = snapshot(work);
        for (const auto& args : {std::vector<std::string>{"old.spk", "-c"},
                                 std::vector<std::string>{"a.txt", "old.spk"}}) {
            RunResult r = runNarvo(args, work, c.runAs);
            if (r.status == 127 && r.output.empty())
                GTEST_SKIP() << "cannot run the program as an unprivileged user here";
            expectCleanFailure(r, "Target file \"old.spk\" is read-only", work, before);
        }
    }
}

// A temporary file that cannot be created ends the run with its name: the time of the run
// in eight upper-case hexadecimal digits. Root writes into any directory, so as root the run
// goes as the unprivileged user "nobody", which may read the scratch directory but write
// nowhere in it.
TEST(Faults, TemporaryFileCannotBeCreated) {
    ScratchDir dir;
    writeFile(dir / "a.txt", std::string("some text\r\n"));
    const uid_t runAs = geteuid() == 0 ? uid_t{65534} : kSameUser;
    fs::create_directory(dir / "locked");
    chmod((dir / "locked").c_str(), 0555);
    chmod(dir.path().c_str(), 0755);
    Snapshot before = snapshot(dir.path());
    const long long start = static_cast<long long>(std::time(nullptr));
    RunResult r = runNarvo({"a.txt", "locked/a.spk"}, dir.path(), runAs);
    const long long end = static_cast<long long>(std::time(nullptr));
    chmod((dir / "locked").c_str(), 0755);
    if (r.status == 127 && r.output.empty())
        GTEST_SKIP() << "cannot run the program as an unprivileged user here";
    EXPECT_EQ(r.status, 1) << r.output;
    std::smatch name;
    ASSERT_TRUE(std::regex_search(
        r.output, name,
        std::regex(
            "\\*\\*\\* Error Opening Temporary File \"locked/([0-9A-F]{8})\\.\\$\\$\\$\", use")))
        << r.output;
    const long long value = std::stoll(name[1].str(), nullptr, 16);
    EXPECT_GE(value, start & 0xFFFFFFFF);
    EXPECT_LE(value, end & 0xFFFFFFFF);
    EXPECT_TRUE(fs::is_empty(dir / "locked"));
    EXPECT_TRUE(snapshot(dir.path()) == before);
}

namespace {

// Starts narvo once per argument list, all in `cwd` at the start of one second, and returns
// the exit statuses.
std::vector<int> runAtOnce(const std::vector<std::vector<std::string>>& runs, const fs::path& cwd) {
    auto now = std::chrono::system_clock::now();
    auto nextSecond = std::chrono::ceil<std::chrono::seconds>(now) + std::chrono::milliseconds(20);
    std::this_thread::sleep_until(nextSecond);
    std::vector<pid_t> children;
    for (const auto& args : runs) children.push_back(startNarvo(args, cwd));
    std::vector<int> statuses;
    for (pid_t pid : children) {
        int wstatus = 0;
        waitpid(pid, &wstatus, 0);
        statuses.push_back(WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus));
    }
    return statuses;
}

}  // namespace

// Sixteen runs in one directory in the same second want the same temporary name.
TEST(Faults, ManyRunsAtOnceInOneDirectory) {
    constexpr int kRuns = 16;
    ScratchDir dir;
    std::vector<std::vector<std::string>> runs;
    std::vector<Bytes> originals;
    for (int i = 0; i < kRuns; ++i) {
        std::string name = "f" + std::to_string(i) + ".txt";
        originals.push_back(toBytes(numberedLines(400 + 37 * i, i)));
        writeFile(dir / name, originals.back());
        runs.push_back({name, "-q"});
    }
    const std::vector<int> allSucceeded(kRuns, 0);
    // Compression of every file in place, then decompression back.
    EXPECT_EQ(runAtOnce(runs, dir.path()), allSucceeded);
    EXPECT_TRUE(temporaryFiles(dir.path()).empty());
    for (int i = 0; i < kRuns; ++i) {
        Bytes packed = readFile(dir / ("f" + std::to_string(i) + ".txt"));
        ASSERT_GE(packed.size(), 1024u);
        EXPECT_EQ(packed[0], 5) << i;
        EXPECT_EQ(packed.size() % 1024, 0u) << i;
    }
    EXPECT_EQ(runAtOnce(runs, dir.path()), allSucceeded);
    EXPECT_TRUE(temporaryFiles(dir.path()).empty());
    for (int i = 0; i < kRuns; ++i)
        EXPECT_TRUE(readFile(dir / ("f" + std::to_string(i) + ".txt")) == originals[i]) << i;
    EXPECT_EQ(dir.names().size(), static_cast<size_t>(kRuns));
}
