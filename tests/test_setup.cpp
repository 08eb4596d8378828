// Runs tools/setup.sh against stand-in package tools (apt-get and dpkg-query, dnf and rpm, or
// neither) on a PATH of their own, and checks what it asks them to install and what it says;
// and runs tools/skipped_tests.sh on CTest logs of skipped and passed tests.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "help_screen.h"
#include "host_tools.h"
#include "test_support.h"

namespace narvo::test {
namespace {

// Stand-ins: each logs its command line to $LOG; the package databases report the packages
// named in $INSTALLED as installed; "dnf install" and "apt-get install" fail for $BROKEN.
const char* const kStubs[][2] = {
    {"dnf",
     "echo \"dnf $*\" >>\"$LOG\"\n"
     "for a; do case \" $BROKEN \" in *\" $a \"*) exit 1 ;; esac; done\n"},
    {"rpm",
     "for a; do last=$a; done\n"
     "case \" $INSTALLED \" in *\" $last \"*) exit 0 ;; esac\nexit 1\n"},
    {"apt-get",
     "echo \"apt-get $*\" >>\"$LOG\"\n"
     "for a; do case \" $BROKEN \" in *\" $a \"*) exit 1 ;; esac; done\n"},
    {"dpkg-query", "for p in $INSTALLED; do echo \"$p install ok installed\"; done\n"},
    {"sudo", "exec \"$@\"\n"},
    {"g++", "exit 0\n"},
    {"cmake", "exit 0\n"},
    {"make", "exit 0\n"},
};

struct Machine {
    const char* name;
    std::vector<std::string> tools;  // stand-ins on PATH
    std::string installed;           // packages the database lists
    std::string broken;              // packages whose installation fails
    int status;
    // Compared whole, so an extra, missing or reordered call fails the row; an empty list means
    // that no package tool that logs may be run.
    std::vector<std::string> calls;  // the logged command lines, in order
    std::vector<std::string> said;   // text the output must hold
};

TEST(SetupScript, InstallsWhatIsMissingWithTheSystemsPackageManagerOrNamesIt) {
    const std::string bash = findOnPath("bash");
    const std::string env = findOnPath("env");
    if (bash.empty() || env.empty()) GTEST_SKIP() << notInstalled(bash.empty() ? "bash" : "env");

    // The order of names in these lists counts: required packages are expected together in one
    // call, optional ones one call each, both in the order written here.
    const std::string debianRequired = "g++ cmake make libgtest-dev libgmock-dev";
    const std::string debianOptional =
        "python3 groff-base lintian dpkg-dev file pkgconf clang strace libcap2-bin attr acl "
        "e2fsprogs locales clang-format";
    const std::string debianPython =
        "python3-dev python3-venv python3-pytest python3-pybind11 pybind11-dev "
        "python3-setuptools python3-wheel python3-distributed";
    const std::string debianWeb =
        "emscripten node-acorn nodejs chromium chromium-driver python3-selenium";
    const std::string debianWindows = "g++-mingw-w64-x86-64-posix wine wine64";
    // Also the order in which the groups are installed when several are missing.
    const std::string debianAll = debianRequired + " " + debianOptional + " " + debianPython + " " +
                                  debianWeb + " " + debianWindows;
    const std::string fedoraRequired = "gcc-c++ cmake make gtest-devel gmock-devel";
    const std::string fedoraOptional =
        "python3 groff-base lintian dpkg-dev file pkgconf-pkg-config clang compiler-rt strace "
        "libcap attr acl e2fsprogs glibc-locale-source glibc-gconv-extra clang-tools-extra";
    const std::string fedoraPython =
        "python3-devel python3-pytest python3-pybind11 pybind11-devel python3-setuptools "
        "python3-wheel python3-distributed";
    const std::string fedoraWeb = "emscripten nodejs chromium chromedriver python3-selenium";
    const std::string fedoraWindows = "mingw64-gcc-c++ mingw64-winpthreads-static wine";
    const std::string fedoraAll = fedoraRequired + " " + fedoraOptional + " " + fedoraPython + " " +
                                  fedoraWeb + " " + fedoraWindows;
    const std::vector<std::string> apt{"apt-get", "dpkg-query", "sudo"};
    const std::vector<std::string> dnf{"dnf", "rpm", "sudo"};
    // Ends in a space so that package names can be appended directly.
    const std::string aptInstall = "apt-get install -y -qq --no-install-recommends ";
    const std::string dnfInstall = "dnf install -y -q ";
    // One install call per package, as optional packages are installed.
    const auto oneByOne = [](const std::string& install, const std::string& packages) {
        std::vector<std::string> calls;
        std::istringstream in(packages);
        // Reading by word skips repeated blanks, and an empty list gives no calls.
        for (std::string p; in >> p;) calls.push_back(install + p);
        return calls;
    };
    // Takes the first list by value, so a row can pass a braced list and have the rest appended to
    // its own copy.
    const auto joined = [](std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };

    const std::vector<Machine> machines{
        {"Debian, complete", apt, debianAll, "", 0, {}, {}},
        {"Debian, lintian missing",
         apt,
         debianRequired +
             " python3 groff-base dpkg-dev file pkgconf clang strace libcap2-bin attr acl "
             "e2fsprogs locales clang-format " +
             debianPython + " " + debianWeb + " " + debianWindows,
         "",
         0,
         {"apt-get update -qq", aptInstall + "lintian"},
         {"installed lintian"}},
        {"Debian, GoogleTest missing",
         apt,
         "g++ cmake make " + debianOptional + " " + debianPython + " " + debianWeb + " " +
             debianWindows,
         "",
         0,
         {"apt-get update -qq", aptInstall + "libgtest-dev libgmock-dev"},
         {}},
        {"Debian, an optional package that cannot be had",
         apt,
         debianRequired + " " + debianPython,
         "groff-base",
         0,
         joined({"apt-get update -qq"},
                oneByOne(aptInstall, debianOptional + " " + debianWeb + " " + debianWindows)),
         {"could not install groff-base (optional)", "installed lintian"}},
        {"Debian, a required package that cannot be had",
         apt,
         "g++ cmake make",
         "libgtest-dev",
         1,
         {"apt-get update -qq", aptInstall + "libgtest-dev libgmock-dev"},
         {"could not install libgtest-dev libgmock-dev"}},
        {"Fedora, complete", dnf, fedoraAll, "", 0, {}, {}},
        {"Fedora, nothing installed",
         dnf,
         "",
         "",
         0,
         joined({dnfInstall + fedoraRequired},
                oneByOne(dnfInstall, fedoraOptional + " " + fedoraPython + " " + fedoraWeb + " " +
                                         fedoraWindows)),
         {}},
        {"neither, with compiler, CMake and make",
         {"g++", "cmake", "make"},
         "",
         "",
         0,
         {},
         {"neither apt-get nor dnf found", "optional, for some tests or the fuzzers: lintian"}},
        {"neither, without CMake",
         {"g++", "make"},
         "",
         "",
         1,
         {},
         {"required: CMake 3.20 or later"}},
    };

    for (const Machine& machine : machines) {
        SCOPED_TRACE(machine.name);
        ScratchDir dir;
        // This directory is the whole PATH of the script, so tools of the real machine cannot
        // influence the result.
        const fs::path bin = dir / "bin";
        fs::create_directory(bin);
        // The few real programs the script needs besides the package tools.
        for (const char* tool : {"id", "grep", "awk", "cut", "tail"}) {
            // Looked up on the PATH of the test itself. Stopping here when one is absent avoids a
            // link to an empty path and a misleading failure later.
            const std::string real = findOnPath(tool);
            ASSERT_FALSE(real.empty()) << tool;
            fs::create_symlink(real, bin / tool);
        }
        for (const auto& stub : kStubs) {
            if (std::find(machine.tools.begin(), machine.tools.end(), stub[0]) ==
                machine.tools.end())
                continue;
            writeFile(bin / stub[0], "#!" + bash + "\n" + stub[1]);
            ::chmod((bin / stub[0]).c_str(), 0755);
        }
        const fs::path log = dir / "calls.log";
        // Created empty beforehand, so that a run without any call still leaves a log to read.
        writeFile(log, std::string());
        // "-i" clears the inherited environment, so the script sees just the four variables given
        // here. They must stand before the bash path, since env takes the first argument without
        // "=" as the program to run.
        const RunResult run = runProgram(
            env,
            {"-i", "PATH=" + bin.string(), "LOG=" + log.string(), "INSTALLED=" + machine.installed,
             "BROKEN=" + machine.broken, bash, std::string(NARVO_SOURCE_DIR) + "/tools/setup.sh"},
            dir.path());
        // Messages are looked for in both streams together, so a row does not fix which one
        // carries them.
        const std::string output = run.output + run.errors;
        EXPECT_EQ(run.status, machine.status) << output;
        const Bytes logged = readFile(log);
        // One logged line is one call; this comparison also checks that the required packages
        // share a single call.
        EXPECT_EQ(lines(std::string(logged.begin(), logged.end())), machine.calls) << output;
        for (const std::string& text : machine.said)
            EXPECT_NE(output.find(text), std::string::npos) << "missing \"" << text << "\" in:\n"
                                                            << output;
        // The shell prints this when a program is not on PATH. It shows up if the script starts
        // using a tool that is neither linked nor stubbed above.
        EXPECT_EQ(output.find("command not found"), std::string::npos) << output;
        // Picks the two "complete" rows, the only ones that expect success without calls or text,
        // and holds them to no output at all.
        if (machine.calls.empty() && machine.status == 0 && machine.said.empty()) {
            EXPECT_EQ(output, "") << "a complete machine gets neither installs nor messages";
        }
    }
}

// A CTest log block of one test as CTest writes it into Testing/Temporary/LastTest.log.
std::string logBlock(int number, const std::string& name, const std::string& body) {
    // The total is fixed at 3 even where a case joins fewer blocks; number 2 gives "2/3 Testing:"
    // and "2/3 Test:". The body goes in as it is, so it must end with its own line end.
    const std::string n = std::to_string(number) + "/3";
    return n + " Testing: " + name + "\n" + n + " Test: " + name + "\nCommand: \"narvo_tests\"\n" +
           "Output:\n----------------------------------------------------------\n" +
           "[ RUN      ] " + name + "\n" + body + "<end of output>\nTest time =   0.01 sec\n" +
           "----------------------------------------------------------\n\n";
}

// Feeds the script made-up logs and compares its whole standard output. In the log the reason
// stands on the line after "Skipped", and the summary is to join it to the test name.
TEST(SkipSummary, ListsEachSkipWithItsReasonAndStrictModeRefusesSetupSkips) {
    const std::string bash = findOnPath("bash");
    if (bash.empty()) GTEST_SKIP() << notInstalled("bash");
    const std::string passed = logBlock(1, "Install.Works", "[       OK ] Install.Works (34 ms)\n");
    // A skip that an installation can cure: its reason names tools/setup.sh. This is the kind that
    // strict mode turns into status 1.
    const std::string toolSkip =
        logBlock(2, "ManualPage.FormatsWithoutWarnings",
                 "/src/tests/test_manual.cpp:154: Skipped\ngroff is not installed (tools/setup.sh "
                 "installs it)\n"
                 "[  SKIPPED ] ManualPage.FormatsWithoutWarnings (2 ms)\n");
    // A skip caused by the place the tests run in. Its reason does not name the setup script, and
    // strict mode still ends with 0.
    const std::string placeSkip =
        logBlock(3, "Large.NativeFileOverFourGiB",
                 "/src/tests/test_large.cpp:57: Skipped\nneeds 5 GiB free in /tmp/x\n"
                 "[  SKIPPED ] Large.NativeFileOverFourGiB (0 ms)\n");
    struct Case {
        std::string log;
        bool strict;
        int status;
        std::string output;
    };
    // The skips are listed in log order and passed tests are left out. The last case puts the skip
    // ahead of the passed test, so the text that follows must not leak into its reason. Its list
    // is printed in full although the status is 1.
    const std::vector<Case> cases{
        {passed, true, 0, "Skipped tests: none\n"},
        {passed + toolSkip + placeSkip, false, 0,
         "Skipped tests, with their reasons:\n"
         "  ManualPage.FormatsWithoutWarnings: groff is not installed (tools/setup.sh installs "
         "it)\n"
         "  Large.NativeFileOverFourGiB: needs 5 GiB free in /tmp/x\n"},
        {passed + placeSkip, true, 0,
         "Skipped tests, with their reasons:\n  Large.NativeFileOverFourGiB: needs 5 GiB free in "
         "/tmp/x\n"},
        {toolSkip + passed, true, 1,
         "Skipped tests, with their reasons:\n"
         "  ManualPage.FormatsWithoutWarnings: groff is not installed (tools/setup.sh installs "
         "it)\n"},
    };
    for (const Case& c : cases) {
        ScratchDir build;
        // The script is given only the build directory and finds the log at CTest's usual place
        // below it.
        fs::create_directories(build / "Testing/Temporary");
        writeFile(build / "Testing/Temporary/LastTest.log",
                  "Start testing: Dec 22 18:51 UTC\n" + c.log);
        std::vector<std::string> args{std::string(NARVO_SOURCE_DIR) + "/tools/skipped_tests.sh"};
        // The option goes ahead of the build directory on the command line.
        if (c.strict) args.push_back("--strict");
        args.push_back(build.path().string());
        const RunResult run = runProgram(bash, args, build.path());
        EXPECT_EQ(run.status, c.status) << run.output << run.errors;
        EXPECT_EQ(run.output, c.output);
        // Checks both directions: a refusal must say something on the error stream, and a success
        // must leave it empty.
        EXPECT_EQ(run.errors.empty(), c.status == 0) << run.errors;
    }
}

}  // namespace
}  // namespace narvo::test
