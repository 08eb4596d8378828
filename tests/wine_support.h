// What the tests of the Windows programs share: the MinGW-w64 build of the programs and the
// helper in a build folder of their own, one run of the helper under Wine with a fresh prefix,
// Windows names of Linux paths, and the Linux screens as the Windows programs show them.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "host_tools.h"
#include "test_support.h"

namespace narvo::test {

inline const std::string kMinGw = "x86_64-w64-mingw32-g++-posix";

inline fs::path sourceDir() { return NARVO_SOURCE_DIR; }

// Z: is the root of the Linux file system under Wine.
inline std::string windowsPath(const fs::path& path) {
    std::string text = "Z:" + path.string();
    for (char& c : text)
        if (c == '/') c = '\\';
    return text;
}

inline std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline int shell(const std::string& command) {
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::string quotedForShell(const std::string& text) {
    std::string result = "'";
    for (char c : text) result += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return result + "'";
}

// The Linux screens as the Windows programs show them: CR LF line ends and the Windows
// edition line, centred (two blanks fewer) and in the box (two blanks fewer before it).
inline std::string asOnWindows(std::string text) {
    auto replaceAll = [&text](const std::string& from, const std::string& to) {
        for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
            text.replace(at, from.size(), to);
    };
    replaceAll("\r" + std::string(29, ' ') + "Linux Console Edition\n",
               "\r" + std::string(28, ' ') + "Windows Console Edition\n");
    replaceAll("  Linux Console Edition |", "Windows Console Edition |");
    replaceAll("\n", "\r\n");
    return text;
}

class WindowsUnderWine : public ::testing::Test {
protected:
    void SetUp() override {
        if (findOnPath(kMinGw).empty()) GTEST_SKIP() << notInstalled("MinGW-w64 (" + kMinGw + ")");
        root_ = fs::path(NARVO_BUILD_DIR) / "windows-tests";
        build_ = root_ / "build";
        // The Windows programs and the helper, built (again where sources changed) in a build
        // folder of their own.
        const std::string configure =
            "cmake -S " + quotedForShell(sourceDir().string()) + " -B " +
            quotedForShell(build_.string()) + " -DCMAKE_TOOLCHAIN_FILE=" +
            quotedForShell((sourceDir() / "cmake/mingw-w64-x86_64.cmake").string()) +
            " -DCMAKE_BUILD_TYPE=Release -DNARVO_BUILD_TESTS=OFF -DNARVO_BUILD_PYTHON=OFF"
            " >" +
            quotedForShell((root_ / "configure.log").string()) + " 2>&1";
        const std::string compile = "cmake --build " + quotedForShell(build_.string()) +
                                    " -j3 --target narvo narvo16 narvo_wine_helper "
                                    "narvo_platform_probe narvo_static narvo_shared >" +
                                    quotedForShell((root_ / "build.log").string()) + " 2>&1";
        fs::create_directories(root_);
        ASSERT_EQ(shell(configure), 0) << readText(root_ / "configure.log");
        ASSERT_EQ(shell(compile), 0) << readText(root_ / "build.log");
    }

    // Runs the helper under Wine with a fresh prefix in the build folder.
    int runWine(const fs::path& table) {
        const fs::path prefix = root_ / "wineprefix";
        fs::remove_all(prefix);
        const std::string command = "WINEPREFIX=" + quotedForShell(prefix.string()) +
                                    " WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=' wine " +
                                    quotedForShell((build_ / "narvo_wine_helper.exe").string()) +
                                    " " + quotedForShell(windowsPath(table)) + " </dev/null >" +
                                    quotedForShell((root_ / "wine.log").string()) + " 2>&1";
        int status = shell(command);
        shell("WINEPREFIX=" + quotedForShell(prefix.string()) + " wineserver -k 2>/dev/null");
        return status;
    }

    fs::path root_;
    fs::path build_;
};

}  // namespace narvo::test
