// The Windows programs, cross-built with MinGW-w64 and run under Wine, against the Linux
// build: every case of the table runs once with each, in directories holding the same files,
// and must leave the same files, give the same exit status and show the same screens (with
// CR LF line ends and the Windows edition line). The Windows side of the table runs in one
// Wine process (the helper tests/windows/wine_helper.cpp), which also plays the other program
// that holds a file open. Cases that only Windows has (device names, file attributes) check
// their own expectations.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <iconv.h>
#include <pty.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>

#include "host_tools.h"
#include "screen_texts.h"
#include "test_support.h"
#include "wine_support.h"

namespace narvo::test {
namespace {

struct Case {
    Case(std::string caseName, std::vector<std::string> caseInputs,
         std::vector<std::string> caseArgs, std::string caseProgram = "narvo")
        : name(std::move(caseName)),
          inputs(std::move(caseInputs)),
          args(std::move(caseArgs)),
          program(std::move(caseProgram)) {}
    std::string name;
    std::vector<std::string> inputs;  // fixtures copied into the case's directory
    std::vector<std::string> args;    // the same on both systems, unless windowsArgs is set
    std::string program;
    std::vector<std::string> windowsArgs;
    std::string readOnly;       // a file made read-only before the run
    std::string held;           // a file another program holds open (for writing) during the run
    std::string hidden;         // a file given the hidden and system attributes (Windows only)
    std::string device;         // a device name: a FIFO of that name on Linux, nothing on Windows
    bool unicodeShown = false;  // names with letters beyond ASCII appear on the screen
};

struct Outcome {
    int status = -1;
    std::string output;
};

// A UTF-8 text in a Windows code page as glibc's iconv has it, '?' for each character the code
// page lacks.
std::string inCodePage(const std::string& text, const std::string& codePage) {
    iconv_t convert = iconv_open(codePage.c_str(), "UTF-8");
    if (convert == reinterpret_cast<iconv_t>(-1)) return "(no iconv for " + codePage + ")";
    std::string result;
    for (size_t at = 0; at < text.size();) {
        size_t length = 1;
        unsigned char lead = static_cast<unsigned char>(text[at]);
        if (lead >= 0xF0)
            length = 4;
        else if (lead >= 0xE0)
            length = 3;
        else if (lead >= 0xC0)
            length = 2;
        std::string one = text.substr(at, length);
        char out[8];
        char* in = one.data();
        size_t inLeft = one.size();
        char* to = out;
        size_t outLeft = sizeof out;
        if (iconv(convert, &in, &inLeft, &to, &outLeft) == static_cast<size_t>(-1))
            result += '?';
        else
            result.append(out, static_cast<size_t>(to - out));
        at += length;
    }
    iconv_close(convert);
    return result;
}

// Every file of a directory tree with its bytes, by relative name.
std::map<std::string, Bytes> filesIn(const fs::path& dir, const std::string& except = "") {
    std::map<std::string, Bytes> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        const std::string name = fs::relative(entry.path(), dir).string();
        if (name == except) continue;
        files[name] = entry.is_regular_file() ? readFile(entry.path()) : Bytes{};
    }
    return files;
}

const std::string kUnicodeName =
    "Gr\xC3\xBC\xC3\x9F"
    "e-\xC3\xB1-\xE6\x97\xA5\xE6\x9C\xAC";
// Three directory levels of 90 characters: names beyond the old limit of 260.
const std::string kLongDirectory =
    std::string(90, 'a') + "/" + std::string(90, 'b') + "/" + std::string(90, 'c');

std::vector<Case> tableCases(const fs::path& windowsRoot) {
    std::vector<Case> cases = {
        // The golden files, compressed to a target in every mode of the fixtures.
        {"compress-text", {"report.txt"}, {"report.txt", "out.spk"}},
        {"compress-text-f500", {"report.txt"}, {"report.txt", "out.spk", "-f500"}},
        {"compress-binary", {"data.bin"}, {"data.bin", "out.spk", "-b"}},
        {"compress-binary-f80", {"data.bin"}, {"data.bin", "out.spk", "-b", "-f80"}},
        {"compress-native", {"data.bin"}, {"data.bin", "out.spk", "-n"}},
        {"compress-native-ab", {"ab.bin"}, {"ab.bin", "out.spk", "-n"}},
        {"compress-native-runs", {"runs.bin"}, {"runs.bin", "out.spk", "-n"}},
        {"compress-utf8", {"report.txt"}, {"report.txt", "out.spk", "-u", "-e500"}},
        {"compress-code-pages", {"report.txt"}, {"report.txt", "out.spk", "-e273", "-a850"}},
        // ... and decompressed, SPACK and PACK.
        {"decompress-text", {"report.txt.spk"}, {"report.txt.spk", "out.txt"}},
        {"decompress-text-f500", {"report.txt.f500.spk"}, {"report.txt.f500.spk", "out.txt"}},
        {"decompress-binary", {"data.bin.spk"}, {"data.bin.spk", "out.bin", "-b"}},
        {"decompress-binary-f80", {"data.bin.f80.spk"}, {"data.bin.f80.spk", "out.bin", "-b"}},
        {"decompress-native", {"data.bin.n.spk"}, {"data.bin.n.spk", "out.bin", "-n"}},
        {"decompress-native-ab", {"ab.bin.n.spk"}, {"ab.bin.n.spk", "out.bin", "-n"}},
        {"decompress-native-runs", {"runs.bin.n.spk"}, {"runs.bin.n.spk", "out.bin", "-n"}},
        {"decompress-pack", {"report.txt.pack"}, {"report.txt.pack", "out.txt"}},
        {"decompress-pack-binary", {"data.bin.f80.pack"}, {"data.bin.f80.pack", "out.bin", "-b"}},
        // In place, and over an existing target.
        {"in-place", {"report.txt"}, {"report.txt"}},
        {"in-place-equals", {"data.bin"}, {"data.bin", "=", "-b"}},
        {"in-place-back", {"report.txt.spk"}, {"report.txt.spk"}},
        {"over-a-target", {"report.txt", "data.bin"}, {"report.txt", "data.bin"}},
        {"narvo16", {"report.txt"}, {"report.txt", "out.spk"}, "narvo16"},
        // The null device, a missing source, a read-only target, a directory.
        {"null-device", {"report.txt"}, {"report.txt", "nul"}},
        {"null-device-upper", {"report.txt.spk"}, {"report.txt.spk", "NUL"}},
        {"missing-source", {"report.txt"}, {"missing.txt", "out.spk"}},
        {"source-a-directory", {}, {".", "out.spk"}},
        // A name with letters beyond ASCII, and one beyond 260 characters.
        {"unicode-name", {}, {kUnicodeName + ".txt", kUnicodeName + ".spk"}},
        {"long-name", {}, {kLongDirectory + "/report.txt", kLongDirectory + "/report.spk"}},
        // The screens.
        {"usage-screen", {}, {}},
        {"usage-screen-bad-switch", {"report.txt"}, {"report.txt", "-x"}},
        {"help", {}, {"-h"}},
        {"help-narvo16", {}, {"-h"}, "narvo16"},
        {"examine-host-file", {"report.txt.spk"}, {"report.txt.spk", "-x"}},
        {"examine-pack-file", {"data.bin.f80.pack"}, {"data.bin.f80.pack", "-x"}},
    };
    Case readOnly{"read-only-target", {"report.txt", "data.bin"}, {"report.txt", "data.bin"}};
    readOnly.readOnly = "data.bin";
    cases.push_back(readOnly);
    // Another program holds the target or the source open for writing.
    Case targetHeld{"target-in-use", {"report.txt", "data.bin"}, {"report.txt", "data.bin"}};
    targetHeld.held = "data.bin";
    cases.push_back(targetHeld);
    Case sourceHeld{"source-in-use", {"report.txt"}, {"report.txt", "out.spk"}};
    sourceHeld.held = "report.txt";
    cases.push_back(sourceHeld);
    // Device names, as target and as source: refused as not regular files.
    for (std::string device : {"con", "AUX", "com1", "Lpt9", "nul.txt", "prn.spk"}) {
        Case target{"device-target-" + device, {"report.txt"}, {"report.txt", device}};
        target.device = device;
        cases.push_back(target);
    }
    for (std::string device : {"con", "aux.txt"}) {
        Case source{"device-source-" + device, {}, {device, "out.spk"}};
        source.device = device;
        cases.push_back(source);
    }
    // A drive letter and backslashes: the same names written the Windows way.
    Case drive{"drive-letter", {"report.txt"}, {}};
    drive.windowsArgs = {windowsPath(windowsRoot / drive.name / "report.txt"),
                         windowsPath(windowsRoot / drive.name / "out.spk")};
    cases.push_back(drive);
    // Hidden and system attributes of a replaced target stay.
    Case hidden{"hidden-target", {"report.txt", "data.bin"}, {"report.txt", "data.bin"}};
    hidden.hidden = "data.bin";
    cases.push_back(hidden);
    for (Case& c : cases)
        if (c.name == "unicode-name") c.unicodeShown = true;
    return cases;
}

void prepare(const Case& c, const fs::path& dir) {
    fs::create_directories(dir);
    for (const std::string& input : c.inputs) fs::copy_file(fixture(input), dir / input);
    if (c.name == "unicode-name")
        fs::copy_file(fixture("report.txt"), dir / (kUnicodeName + ".txt"));
    if (c.name == "long-name") {
        fs::create_directories(dir / kLongDirectory);
        fs::copy_file(fixture("report.txt"), dir / kLongDirectory / "report.txt");
    }
}

TEST_F(WindowsUnderWine, TheTableGivesTheLinuxFilesAndScreens) {
    if (findOnPath("wine").empty()) GTEST_SKIP() << notInstalled("wine");
    const fs::path windowsRoot = root_ / "win";
    const fs::path linuxRoot = root_ / "linux";
    const fs::path outputs = root_ / "outputs";
    for (const fs::path& dir : {windowsRoot, linuxRoot, outputs}) {
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    const std::vector<Case> cases = tableCases(windowsRoot);

    // The Windows side: one table for the helper.
    std::string table;
    auto step = [&table](std::vector<std::string> fields) {
        for (size_t i = 0; i < fields.size(); ++i) table += (i ? "\t" : "") + fields[i];
        table += "\n";
    };
    for (const Case& c : cases) {
        const fs::path dir = windowsRoot / c.name;
        prepare(c, dir);
        if (!c.readOnly.empty()) step({"attrib", windowsPath(dir / c.readOnly), "R"});
        if (!c.hidden.empty()) step({"attrib", windowsPath(dir / c.hidden), "HS"});
        if (!c.held.empty()) step({"hold", windowsPath(dir / c.held)});
        std::vector<std::string> run = {"run", windowsPath(dir),
                                        windowsPath(outputs / (c.name + ".out")),
                                        windowsPath(outputs / (c.name + ".status")),
                                        windowsPath(build_ / (c.program + ".exe"))};
        for (const std::string& a : c.windowsArgs.empty() ? c.args : c.windowsArgs)
            run.push_back(a);
        step(run);
        if (!c.held.empty()) step({"release"});
        if (!c.hidden.empty())
            step(
                {"show", windowsPath(dir / c.hidden), windowsPath(outputs / (c.name + ".attrib"))});
        if (!c.readOnly.empty()) step({"attrib", windowsPath(dir / c.readOnly), "-"});
    }
    step({"codepage", windowsPath(outputs / "codepage")});
    // A fault after the temporary file was made: it is gone with the process.
    const fs::path faulted = windowsRoot / "fault";
    fs::create_directories(faulted);
    step({"run", windowsPath(faulted), windowsPath(outputs / "fault.out"),
          windowsPath(outputs / "fault.status"), windowsPath(build_ / "narvo_platform_probe.exe"),
          windowsPath(faulted)});
    writeFile(root_ / "table.txt", table);
    ASSERT_EQ(runWine(root_ / "table.txt"), 0) << readText(root_ / "wine.log");

    const std::string codePage = "CP" + readText(outputs / "codepage");
    {
        SCOPED_TRACE("fault");
        // Ended by the fault, not by one of the probe's own failures (2 to 4), or finished.
        EXPECT_GT(std::stoll("0" + readText(outputs / "fault.status")), 4);
        EXPECT_TRUE(fs::is_empty(faulted)) << readText(outputs / "fault.out");
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path linuxDir = linuxRoot / c.name;
        const fs::path windowsDir = windowsRoot / c.name;
        prepare(c, linuxDir);
        if (!c.readOnly.empty()) fs::permissions(linuxDir / c.readOnly, fs::perms::owner_read);
        if (!c.device.empty()) {
            ASSERT_EQ(mkfifo((linuxDir / c.device).c_str(), 0600), 0);
        }
        std::vector<std::string> args = c.args;
        if (c.name == "drive-letter")
            args = {(linuxDir / "report.txt").string(), (linuxDir / "out.spk").string()};
        int held = -1;
        if (!c.held.empty()) {
            held = open((linuxDir / c.held).c_str(), O_RDWR);
            ASSERT_EQ(flock(held, LOCK_EX), 0);
        }
        const std::string program = c.program == "narvo16" ? NARVO16_BINARY : NARVO_BINARY;
        RunResult linux = runProgram(program, args, linuxDir);
        if (held >= 0) close(held);
        if (!c.readOnly.empty())
            fs::permissions(linuxDir / c.readOnly, fs::perms::owner_read | fs::perms::owner_write);

        EXPECT_EQ(readText(outputs / (c.name + ".status")), std::to_string(linux.status));
        std::string expected = asOnWindows(linux.output);
        if (c.unicodeShown) {
            // Shown in the code page of the console, '?' where it has no letter.
            for (const std::string& name : {kUnicodeName + ".txt", kUnicodeName + ".spk"}) {
                size_t at = expected.find(name);
                ASSERT_NE(at, std::string::npos);
                expected.replace(at, name.size(), inCodePage(name, codePage));
            }
        }
        if (c.name == "drive-letter") {
            // The names as given, centred again.
            std::string text;
            std::istringstream lines(linux.output);
            for (std::string line; std::getline(lines, line);) {
                for (const char* file : {"report.txt", "out.spk"}) {
                    const std::string from = (linuxDir / file).string();
                    if (size_t at = line.find(from); at != std::string::npos) {
                        std::string shown = line.substr(line.find_first_not_of("\r "));
                        shown.replace(shown.find(from), from.size(),
                                      windowsPath(windowsDir / file));
                        line = "\r" +
                               std::string(shown.size() >= 79 ? 1 : (80 - shown.size()) / 2, ' ') +
                               shown;
                    }
                }
                text += line + "\n";
            }
            expected = asOnWindows(text);
        }
        EXPECT_EQ(readText(outputs / (c.name + ".out")), expected);

        // The same files with the same bytes; a device stands for nothing on Windows.
        EXPECT_EQ(filesIn(windowsDir), filesIn(linuxDir, c.device));
        if (!c.hidden.empty()) {
            EXPECT_EQ(readText(outputs / (c.name + ".attrib")), "HS");
        }
    }
}

// Ctrl-C on the console, as a user presses it, during a long run: the console event handler
// removes the temporary file, and neither a target nor the file is left. Wine turns the key
// into the console event when the program runs on a terminal, here a pseudo-terminal.
TEST_F(WindowsUnderWine, CtrlCRemovesTheTemporaryFile) {
    if (findOnPath("wine").empty()) GTEST_SKIP() << notInstalled("wine");
    const fs::path dir = root_ / "ctrl-c";
    fs::remove_all(dir);
    fs::create_directories(dir);
    // Long enough to be interrupted: 3 GiB, sparse, so that it costs no disk.
    { std::ofstream create(dir / "big.bin", std::ios::binary); }
    fs::resize_file(dir / "big.bin", uint64_t{3} << 30);
    const fs::path prefix = root_ / "wineprefix";
    fs::remove_all(prefix);

    int terminal = -1;
    pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(127);
        setenv("WINEPREFIX", prefix.c_str(), 1);
        setenv("WINEDEBUG", "-all", 1);
        setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);
        const std::string exe = (build_ / "narvo.exe").string();
        execlp("wine", "wine", exe.c_str(), "big.bin", "big.spk", "-n",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    // The run is under way once its temporary file is there; the terminal's output is read
    // meanwhile, so that the program never waits on a full terminal.
    auto temporaryFiles = [&dir] {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir))
            if (entry.path().extension() == ".$$$") names.push_back(entry.path().filename());
        return names;
    };
    fcntl(terminal, F_SETFL, fcntl(terminal, F_GETFL) | O_NONBLOCK);
    std::string screen;
    char buffer[4096];
    bool started = false;
    int status = 0;
    bool ended = false;
    while (!started && !ended) {
        for (ssize_t n; (n = read(terminal, buffer, sizeof buffer)) > 0;)
            screen.append(buffer, static_cast<size_t>(n));
        started = !temporaryFiles().empty();
        ended = waitpid(pid, &status, WNOHANG) == pid;
        if (!started && !ended) usleep(20000);
    }
    ASSERT_TRUE(started) << "the run ended before its temporary file appeared:\n" << screen;
    ASSERT_EQ(write(terminal, "\x03", 1), 1);
    fcntl(terminal, F_SETFL, fcntl(terminal, F_GETFL) & ~O_NONBLOCK);
    for (ssize_t n; (n = read(terminal, buffer, sizeof buffer)) > 0;)
        screen.append(buffer, static_cast<size_t>(n));
    waitpid(pid, &status, 0);
    close(terminal);
    shell("WINEPREFIX=" + quotedForShell(prefix.string()) + " wineserver -k 2>/dev/null");

    if (fs::exists(dir / "big.spk") && temporaryFiles().empty())
        GTEST_SKIP() << "the run was complete before the interrupt arrived";
    EXPECT_EQ(temporaryFiles(), std::vector<std::string>{}) << screen;
    EXPECT_FALSE(fs::exists(dir / "big.spk"));
    EXPECT_EQ(fs::file_size(dir / "big.bin"), uint64_t{3} << 30);
    fs::remove_all(dir);
}

// The library for Windows programs (the DLL exporting the public interface, its import library
// and the static library), and the zip package with what its README promises.
TEST_F(WindowsUnderWine, BuildsTheLibraryAndTheZipPackage) {
    for (const char* file : {"narvo.dll", "narvo.dll.a", "libnarvo.a"})
        EXPECT_TRUE(fs::is_regular_file(build_ / file)) << file;
    const std::string objdump = findOnPath("x86_64-w64-mingw32-objdump");
    if (!objdump.empty()) {
        const fs::path exports = root_ / "exports.txt";
        ASSERT_EQ(shell(quotedForShell(objdump) + " -p " +
                        quotedForShell((build_ / "narvo.dll").string()) + " >" +
                        quotedForShell(exports.string())),
                  0);
        const std::string table = readText(exports);
        for (const char* name : {"narvo_compress", "narvo_decompress", "narvo_last_error",
                                 "_ZN5narvo8compressERNS_6ReaderERNS_6WriterERKNS_7OptionsE"})
            EXPECT_NE(table.find(name), std::string::npos) << name;
        // Only the public interface: no codec internals.
        EXPECT_EQ(table.find("spackCompress"), std::string::npos);
        // No MinGW run-time DLLs to ship with it.
        EXPECT_EQ(table.find("libstdc++"), std::string::npos);
        EXPECT_EQ(table.find("libgcc"), std::string::npos);
        EXPECT_EQ(table.find("libwinpthread"), std::string::npos);
    }

    const fs::path log = root_ / "cpack.log";
    ASSERT_EQ(shell("cd " + quotedForShell(build_.string()) + " && cpack -G ZIP >" +
                    quotedForShell(log.string()) + " 2>&1"),
              0)
        << readText(log);
    const std::string version = readText(sourceDir() / "CMakeLists.txt");
    const std::string zip = "narvo-2.1.4-windows-x86_64.zip";
    ASSERT_NE(version.find("VERSION 2.1.4"), std::string::npos) << "the version changed";
    ASSERT_TRUE(fs::is_regular_file(build_ / zip)) << readText(log);
    const fs::path listing = root_ / "zip.txt";
    ASSERT_EQ(shell("cd " + quotedForShell(build_.string()) + " && cmake -E tar tf " + zip + " >" +
                    quotedForShell(listing.string())),
              0);
    std::vector<std::string> entries;
    std::istringstream lines(readText(listing));
    for (std::string line; std::getline(lines, line);)
        if (!line.empty() && line.back() != '/') entries.push_back(line);
    std::sort(entries.begin(), entries.end());
    const std::string top = "narvo-2.1.4-windows-x86_64/";
    std::vector<std::string> expected = {top + "LICENSE.txt", top + "README.txt", top + "narvo.exe",
                                         top + "narvo.txt", top + "narvo16.exe"};
    if (findOnPath("groff").empty())
        expected.erase(std::find(expected.begin(), expected.end(), top + "narvo.txt"));
    EXPECT_EQ(entries, expected);
}

}  // namespace
}  // namespace narvo::test
