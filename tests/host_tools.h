// The tools of the host system that some tests run (cmake, groff, lintian, ...): finding them on
// PATH, and the one skip reason for a tool that tools/setup.sh installs, which the skip summary
// (tools/skipped_tests.sh) recognises and CI refuses.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace narvo::test {

// The full path of an executable found on PATH, or an empty string.
inline std::string findOnPath(const std::string& name) {
    namespace fs = std::filesystem;
    const char* path = std::getenv("PATH");
    if (path == nullptr) return {};
    const std::string entries = path;
    size_t start = 0;
    while (start <= entries.size()) {
        size_t end = entries.find(':', start);
        if (end == std::string::npos) end = entries.size();
        const std::string dir = entries.substr(start, end - start);
        const fs::path candidate = fs::path(dir.empty() ? "." : dir) / name;
        if (::access(candidate.c_str(), X_OK) == 0 && fs::is_regular_file(candidate))
            return fs::absolute(candidate).string();
        start = end + 1;
    }
    return {};
}

// The skip reason of a test that needs a tool which tools/setup.sh installs:
// GTEST_SKIP() << notInstalled("groff");
inline std::string notInstalled(const std::string& tool) {
    return tool + " is not installed (tools/setup.sh installs it)";
}

}  // namespace narvo::test
