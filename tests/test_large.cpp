// Files beyond the 32-bit and 16-bit limits of the formats' neighbours: a native compression
// of a sparse file over 4 GiB, whose counts must not wrap and whose bytes must come back, and
// a host text file whose longest line needs the long record length of the header.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "test_support.h"

using namespace narvo::test;

namespace {

// Writes bytes at an offset of an existing file.
void writeAt(const fs::path& path, uint64_t offset, const std::string& bytes) {
    int fd = open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)),
              static_cast<ssize_t>(bytes.size()));
    close(fd);
}

// Compares two files block by block, without holding either in memory.
bool sameContents(const fs::path& a, const fs::path& b) {
    if (fs::file_size(a) != fs::file_size(b)) return false;
    std::FILE* fa = std::fopen(a.c_str(), "rb");
    std::FILE* fb = std::fopen(b.c_str(), "rb");
    if (fa == nullptr || fb == nullptr) return false;
    std::vector<char> ba(1 << 20), bb(1 << 20);
    bool same = true;
    for (;;) {
        size_t na = std::fread(ba.data(), 1, ba.size(), fa);
        size_t nb = std::fread(bb.data(), 1, bb.size(), fb);
        if (na != nb ||
            !std::equal(ba.begin(), ba.begin() + static_cast<ptrdiff_t>(na), bb.begin())) {
            same = false;
            break;
        }
        if (na == 0) break;
    }
    std::fclose(fa);
    std::fclose(fb);
    return same;
}

}  // namespace

// 4 GiB + 100 bytes: mostly holes, with data at the start, across the 4 GiB boundary and at
// the end.
TEST(Large, NativeFileOverFourGiB) {
    constexpr uint64_t kSize = (uint64_t{1} << 32) + 100;
    ScratchDir dir;
    // The restored file is written in full (the source is sparse, the result is not).
    if (fs::space(dir.path()).available < kSize + (uint64_t{1} << 30))
        GTEST_SKIP() << "needs 5 GiB free in " << dir.path();
    const fs::path big = dir / "big.bin";
    {
        std::FILE* f = std::fopen(big.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
    }
    fs::resize_file(big, kSize);
    writeAt(big, 0, "the start of a large file");
    writeAt(big, (uint64_t{1} << 32) - 7, "across the 4 GiB line");
    writeAt(big, kSize - 10, "last bytes");

    RunResult packed = runNarvo({"big.bin", "big.spk", "-n"}, dir.path());
    ASSERT_EQ(packed.status, 0) << packed.output;
    const uint64_t packedSize = fs::file_size(dir / "big.spk");
    EXPECT_LT(packedSize, uint64_t{1} << 26);
    EXPECT_NE(packed.output.find("Encoded 4294967396 bytes into " + std::to_string(packedSize) +
                                 " bytes.  "),
              std::string::npos)
        << packed.output;

    RunResult restored = runNarvo({"big.spk", "back.bin"}, dir.path());
    ASSERT_EQ(restored.status, 0) << restored.output;
    EXPECT_NE(restored.output.find("Native Universal Binary File Mode"), std::string::npos);
    EXPECT_NE(restored.output.find("Decoded " + std::to_string(packedSize) +
                                   " bytes into 4294967396 bytes.  "),
              std::string::npos)
        << restored.output;
    EXPECT_TRUE(sameContents(big, dir / "back.bin"));
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"back.bin", "big.bin", "big.spk"}));
}

// A longest line of 70000 bytes (0x11170) goes into the long record length; it reads back.
TEST(Large, TextLineLongerThan65535Bytes) {
    std::string text = "a short first line\r\n";
    for (int i = 0; i < 70000; ++i) text += static_cast<char>('A' + i % 26);
    text += "\r\nlast line\r\n";
    ScratchDir dir;
    writeFile(dir / "long.txt", text);
    RunResult packed = runNarvo({"long.txt", "long.spk"}, dir.path());
    ASSERT_EQ(packed.status, 0) << packed.output;
    Bytes header = readFile(dir / "long.spk");
    ASSERT_GE(header.size(), 12u);
    header.resize(12);
    EXPECT_EQ(header, (Bytes{5, 1, 0, 0, 0, 0, 0, 0, 0x00, 0x01, 0x11, 0x70}));

    RunResult shown = runNarvo({"long.spk", "-x"}, dir.path());
    EXPECT_NE(shown.output.find("Header: Record Length       =  70000"), std::string::npos)
        << shown.output;

    RunResult restored = runNarvo({"long.spk", "back.txt"}, dir.path());
    ASSERT_EQ(restored.status, 0) << restored.output;
    EXPECT_TRUE(readFile(dir / "back.txt") == toBytes(text));
}
