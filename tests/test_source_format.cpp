// One format for the whole tree: every C and C++ source that git tracks is as clang-format
// (with the .clang-format at the root) would write it. Hand-aligned tables keep their layout
// between "clang-format off" and "clang-format on" comments.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "host_tools.h"

namespace {

// The output of a shell command, with its exit status.
std::string runCommand(const std::string& command, int& status) {
    std::string output;
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        status = -1;
        return output;
    }
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    status = ::pclose(pipe);
    return output;
}

TEST(SourceFormat, EveryTrackedSourceIsAsClangFormatWritesIt) {
    const std::string clangFormat = narvo::test::findOnPath("clang-format");
    if (clangFormat.empty()) GTEST_SKIP() << narvo::test::notInstalled("clang-format");
    if (narvo::test::findOnPath("git").empty()) GTEST_SKIP() << "git is not installed";
    const std::string root = NARVO_SOURCE_DIR;
    int status = 0;
    const std::string files =
        runCommand("git -C '" + root + "' ls-files -- '*.cpp' '*.h' '*.c' 2>/dev/null", status);
    if (status != 0 || files.empty()) GTEST_SKIP() << "the source tree is not a git checkout";
    std::istringstream lines(files);
    std::string file;
    std::string unformatted;
    int checked = 0;
    while (std::getline(lines, file)) {
        if (file.empty()) continue;
        int result = 0;
        const std::string path = root + "/" + file;
        runCommand(
            "'" + clangFormat + "' --dry-run --Werror --style=file '" + path + "' >/dev/null 2>&1",
            result);
        if (result != 0) unformatted += "\n  " + file;
        ++checked;
    }
    EXPECT_GT(checked, 0);
    EXPECT_TRUE(unformatted.empty())
        << "not formatted (run clang-format -i on them):" << unformatted;
}

}  // namespace
