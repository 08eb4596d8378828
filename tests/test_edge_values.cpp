// Edge values of the command line and of signals: every switch conflict in every spelling of
// its switches (either case, "-" or "/"), and every signal number whose default action ends a
// process and which a program may catch, up to SIGRTMAX, sent while a run writes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "fault_support.h"
#include "screen_texts.h"
#include "test_support.h"

namespace narvo::test {
namespace {

// "-x", "-X", "/x" and "/X" of a switch with its value.
std::vector<std::string> spellings(const std::string& text) {
    std::string upper = text;
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return {"-" + text, "-" + upper, "/" + text, "/" + upper};
}

TEST(EdgeValues, EverySwitchConflictInEverySpelling) {
    struct Conflict {
        std::string first, second;
        std::string marked;  // the letters of the marked usage lines
    };
    const Conflict conflicts[] = {
        {"u", "b", "bu"},
        {"u", "n", "u"},
        {"u", "a437", "au"},
        {"c", "d", ""},
    };
    ScratchDir dir;
    writeFile(dir / "a.txt", std::string("text\r\n"));
    for (const Conflict& c : conflicts) {
        for (const std::string& first : spellings(c.first)) {
            for (const std::string& second : spellings(c.second)) {
                for (bool swapped : {false, true}) {
                    std::vector<std::string> args{"a.txt", first, second};
                    if (swapped) std::swap(args[1], args[2]);
                    SCOPED_TRACE(args[1] + " " + args[2]);
                    const RunResult r = runNarvo(args, dir.path());
                    EXPECT_EQ(r.status, 1);
                    EXPECT_EQ(r.output, usageScreenText(c.marked));
                }
            }
        }
    }
    EXPECT_EQ(readFile(dir / "a.txt"), toBytes("text\r\n"));
    EXPECT_EQ(dir.names(), std::vector<std::string>{"a.txt"});
}

// What a signal does to a process that leaves it alone: ends it, or not; and whether a
// program may catch it at all. Found by trying, in a child process.
struct SignalNature {
    bool catchable;
    bool terminates;
};

SignalNature natureOf(int signal) {
    pid_t pid = fork();
    if (pid == 0) {
        struct sigaction action {};
        action.sa_handler = [](int) {};
        if (sigaction(signal, &action, nullptr) != 0) _exit(2);
        action.sa_handler = SIG_DFL;
        sigaction(signal, &action, nullptr);
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, signal);
        sigprocmask(SIG_UNBLOCK, &set, nullptr);
        raise(signal);
        _exit(0);
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, WUNTRACED);
    if (WIFSTOPPED(wstatus)) {  // a stop signal: stopped, not ended
        kill(pid, SIGKILL);
        waitpid(pid, &wstatus, 0);
        return {true, false};
    }
    if (WIFEXITED(wstatus)) return {WEXITSTATUS(wstatus) != 2, false};
    return {true, WIFSIGNALED(wstatus) && WTERMSIG(wstatus) == signal};
}

// A compression whose every write of the temporary file waits 100 ms, started in the
// background.
pid_t startSlowRun(const fs::path& cwd) {
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(cwd.c_str()) != 0) _exit(127);
        setenv("LD_PRELOAD", NARVO_FAULT_SHIM, 1);
        setenv("NARVO_SHIM_WRITE_DELAY_MS", "100", 1);
        setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 1);
        // The test's own blocked or ignored signals must not pass on to the run.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int s = 1; s <= SIGRTMAX; ++s) signal(s, SIG_DFL);
        execl(NARVO_BINARY, NARVO_BINARY, "big.bin", "out.spk", "-n", "-q",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

// Every catchable signal that would end the run, sent while it writes its temporary file:
// the run ends by that signal, removes the temporary file and leaves the source as it was.
// SIGPIPE and SIGXFSZ are the exceptions the program makes on purpose: it ignores them, so
// that a write they would stop fails and goes through the fatal path instead; a run sent one
// of them completes.
TEST(EdgeValues, EveryCatchableTerminatingSignalRemovesTheTemporaryFile) {
    // No core files from the signals whose default action dumps one.
    struct rlimit noCore {
        0, 0
    }, kept{};
    getrlimit(RLIMIT_CORE, &kept);
    setrlimit(RLIMIT_CORE, &noCore);
    ScratchDir dir;
    // Nine writes of the temporary file, each held back for 100 ms by the fault library: the
    // signal finds the run writing.
    writeFile(dir / "big.bin", randomBytes(200000, 3));
    const Snapshot before = snapshot(dir.path());
    int sent = 0;
    for (int signal = 1; signal <= SIGRTMAX; ++signal) {
        const SignalNature nature = natureOf(signal);
        if (!nature.catchable || !nature.terminates) continue;
        SCOPED_TRACE("signal " + std::to_string(signal));
        ++sent;
        pid_t pid = startSlowRun(dir.path());
        ASSERT_TRUE(awaitTemporaryFile(dir.path())) << "no temporary file appeared";
        usleep(20000);
        kill(pid, signal);
        int wstatus = 0;
        waitpid(pid, &wstatus, 0);
        EXPECT_TRUE(temporaryFiles(dir.path()).empty());
        if (signal == SIGPIPE || signal == SIGXFSZ) {
            EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0);
            EXPECT_TRUE(fs::exists(dir / "out.spk"));
            fs::remove(dir / "out.spk");
        } else {
            ASSERT_TRUE(WIFSIGNALED(wstatus)) << "the run ended before the signal came";
            EXPECT_EQ(WTERMSIG(wstatus), signal);
        }
        EXPECT_TRUE(snapshot(dir.path()) == before);
    }
    setrlimit(RLIMIT_CORE, &kept);
    // The standard ones and all real-time ones, SIGRTMIN to SIGRTMAX.
    EXPECT_GE(sent, 20 + (SIGRTMAX - SIGRTMIN + 1));
}

}  // namespace
}  // namespace narvo::test
