// Checks the installation: `cmake --install` of the build tree into a scratch prefix gives
// working bin/narvo and bin/narvo16 and both manual pages under share/man/man1.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "test_support.h"

namespace narvo::test {
namespace {

// The full path of an executable found on PATH, or an empty string.
std::string findOnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    if (path == nullptr) return {};
    std::string entries = path;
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

TEST(Install, InstalledProgramsConvertAndTheManualPagesAreInPlace) {
    const std::string cmake = findOnPath("cmake");
    if (cmake.empty()) GTEST_SKIP() << "cmake is not on PATH";

    // cmake --install writes its list of installed files into the build tree; the test puts
    // back what was there before.
    struct ManifestKept {
        fs::path path = fs::path(NARVO_BUILD_DIR) / "install_manifest.txt";
        bool existed = fs::exists(path);
        Bytes contents = existed ? readFile(path) : Bytes{};
        ~ManifestKept() {
            std::error_code ec;
            if (existed)
                writeFile(path, contents);
            else
                fs::remove(path, ec);
        }
    } manifest;

    ScratchDir prefix;
    const RunResult install =
        runProgram(cmake, {"--install", NARVO_BUILD_DIR, "--prefix", prefix.path().string()}, prefix.path());
    ASSERT_EQ(install.status, 0) << install.output << install.errors;

    const fs::path narvo = prefix / "bin/narvo";
    const fs::path narvo16 = prefix / "bin/narvo16";
    ASSERT_EQ(::access(narvo.c_str(), X_OK), 0) << "bin/narvo is not installed as an executable";
    ASSERT_EQ(::access(narvo16.c_str(), X_OK), 0) << "bin/narvo16 is not installed as an executable";

    const Bytes manual = readFile(fs::path(NARVO_SOURCE_DIR) / "docs/narvo.1");
    for (const char* page : {"share/man/man1/narvo.1", "share/man/man1/narvo16.1"}) {
        ASSERT_TRUE(fs::is_regular_file(prefix / page)) << page << " is not installed";
        EXPECT_EQ(readFile(prefix / page), manual) << page << " differs from docs/narvo.1";
    }

    // Host text round trip in place with the installed narvo; narvo16 reads what narvo wrote.
    ScratchDir work;
    const std::string text =
        "Quarterly report\r\nRevenue 1200\r\nCosts    900\r\nRevenue 1200\r\nCosts    900\r\n";
    writeFile(work / "report.txt", text);

    const RunResult compress = runProgram(narvo.string(), {"report.txt"}, work.path());
    ASSERT_EQ(compress.status, 0) << compress.output;
    const Bytes compressed = readFile(work / "report.txt");
    EXPECT_NE(compressed, toBytes(text)) << "compression left the file unchanged";
    ASSERT_GE(compressed.size(), 12u);
    EXPECT_EQ(compressed[0], 5) << "not a host SPACK file";
    EXPECT_EQ(compressed.size() % 1024, 0u) << "host file not padded to 1024-byte blocks";
    writeFile(work / "copy.spk", compressed);

    const RunResult decompress = runProgram(narvo.string(), {"report.txt"}, work.path());
    ASSERT_EQ(decompress.status, 0) << decompress.output;
    EXPECT_EQ(readFile(work / "report.txt"), toBytes(text));

    const RunResult decompress16 = runProgram(narvo16.string(), {"copy.spk", "restored.txt"}, work.path());
    ASSERT_EQ(decompress16.status, 0) << decompress16.output;
    EXPECT_EQ(readFile(work / "restored.txt"), toBytes(text));

    // No temporary file is left behind.
    EXPECT_EQ(work.names(), (std::vector<std::string>{"copy.spk", "report.txt", "restored.txt"}));
}

}  // namespace
}  // namespace narvo::test
