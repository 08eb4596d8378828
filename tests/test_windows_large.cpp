// A file over 4 GiB through the Windows program under Wine: a sparse source compressed in
// native mode must give the Linux program's bytes and counts, and decompress to the source.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "wine_support.h"

namespace narvo::test {
namespace {

// 4 GiB + 100 bytes, mostly holes, with data at the start, across the 4 GiB line and at the
// end.
void makeLargeFile(const fs::path& path, uint64_t size) {
    { std::ofstream create(path, std::ios::binary); }
    fs::resize_file(path, size);
    int fd = open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    const std::pair<uint64_t, std::string> pieces[] = {
        {0, "the start of a large file"},
        {(uint64_t{1} << 32) - 7, "across the 4 GiB line"},
        {size - 10, "last bytes"}};
    for (const auto& [offset, text] : pieces)
        ASSERT_EQ(pwrite(fd, text.data(), text.size(), static_cast<off_t>(offset)),
                  static_cast<ssize_t>(text.size()));
    close(fd);
}

// Compares two files block by block, without holding either in memory.
bool sameContents(const fs::path& a, const fs::path& b) {
    if (fs::file_size(a) != fs::file_size(b)) return false;
    std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
    std::vector<char> ba(1 << 20), bb(1 << 20);
    while (fa && fb) {
        fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
        fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
        if (fa.gcount() != fb.gcount() ||
            !std::equal(ba.begin(), ba.begin() + fa.gcount(), bb.begin()))
            return false;
    }
    return true;
}

TEST_F(WindowsUnderWine, NativeFileOverFourGiB) {
    if (findOnPath("wine").empty()) GTEST_SKIP() << notInstalled("wine");
    constexpr uint64_t kSize = (uint64_t{1} << 32) + 100;
    const fs::path dir = root_ / "large";
    fs::remove_all(dir);
    fs::create_directories(dir / "win");
    fs::create_directories(dir / "linux");
    // The restored file is written in full (the source is sparse, the result is not).
    if (fs::space(dir).available < kSize + (uint64_t{1} << 30))
        GTEST_SKIP() << "needs 5 GiB free in " << dir;
    makeLargeFile(dir / "win" / "big.bin", kSize);
    makeLargeFile(dir / "linux" / "big.bin", kSize);

    const std::string exe = windowsPath(build_ / "narvo.exe");
    const std::string table =
        "run\t" + windowsPath(dir / "win") + "\t" + windowsPath(dir / "pack.out") + "\t" +
        windowsPath(dir / "pack.status") + "\t" + exe + "\tbig.bin\tbig.spk\t-n\n" + "run\t" +
        windowsPath(dir / "win") + "\t" + windowsPath(dir / "back.out") + "\t" +
        windowsPath(dir / "back.status") + "\t" + exe + "\tbig.spk\tback.bin\n";
    writeFile(dir / "table.txt", table);
    ASSERT_EQ(runWine(dir / "table.txt"), 0) << readText(root_ / "wine.log");

    RunResult linux = runNarvo({"big.bin", "big.spk", "-n"}, dir / "linux");
    ASSERT_EQ(linux.status, 0) << linux.output;
    EXPECT_EQ(readText(dir / "pack.status"), "0");
    EXPECT_EQ(readText(dir / "pack.out"), asOnWindows(linux.output));
    EXPECT_EQ(readFile(dir / "win" / "big.spk"), readFile(dir / "linux" / "big.spk"));
    EXPECT_NE(linux.output.find("Encoded 4294967396 bytes into "), std::string::npos);

    EXPECT_EQ(readText(dir / "back.status"), "0") << readText(dir / "back.out");
    EXPECT_TRUE(sameContents(dir / "win" / "back.bin", dir / "linux" / "big.bin"));
    fs::remove_all(dir);
}

}  // namespace
}  // namespace narvo::test
