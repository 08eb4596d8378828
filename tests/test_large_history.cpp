// The SPACK decoder past the points where it ages its string positions: a native file whose
// output passes 1, 2 and 4 GiB, compressed once by the program and decompressed again, with
// the hash of the output compared with the input's. The decoder copies a phrase from its
// 64 Ki history when the phrase was last written less than that far back; it keeps positions
// in 32 bits, so a phrase not written for 4 GiB looks recent again unless its position was
// aged. The input makes the program send such phrases: short phrases learnt at the start and
// kept alive only as parts of longer phrases that recur every MiB, sent alone again just
// after each point, one of them 2^32 bytes (plus a little) after it was last sent; and, across
// each point, a phrase learnt just before it and sent again just after it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "test_support.h"

using namespace narvo::test;

namespace {

constexpr uint64_t kGiB = uint64_t{1} << 30;
constexpr uint64_t kMiB = uint64_t{1} << 20;

// 64-bit FNV-1a over the file's bytes, read in large blocks.
uint64_t hashOf(const fs::path& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    EXPECT_NE(f, nullptr) << path;
    if (f == nullptr) return 0;
    std::vector<unsigned char> block(8 << 20);
    uint64_t h = 1469598103934665603ull;
    for (size_t n; (n = std::fread(block.data(), 1, block.size(), f)) > 0;)
        for (size_t i = 0; i < n; ++i) h = (h ^ block[i]) * 1099511628211ull;
    std::fclose(f);
    return h;
}

struct Placed {
    uint64_t offset;
    std::string bytes;
};

// A phrase of two letters (learnt as "abcabc": the second "ab" is sent as one code and the
// phrase "abc" made of it) is kept in both dictionaries by the recurring "abc", which the
// program sends as a whole, and sent alone again as "abz".
struct Learnt {
    std::string letters;   // a, b, c
    uint64_t learntAt;     // where "abcabc" stands
    uint64_t sentAgainAt;  // where "abz" stands
    bool recurs;           // "abc" once every MiB in between
};

}  // namespace

TEST(Large, DecoderPastItsAgeingPoints) {
    constexpr uint64_t kSize = 4 * kGiB + 4 * kMiB;
    ScratchDir dir;
    if (fs::space(dir.path()).available < kSize + kGiB)
        GTEST_SKIP() << "needs 5 GiB free in " << dir.path();
    const Learnt learnt[] = {
        // Sent again 2^32 + 1000 bytes after its last send: without ageing its distance wraps
        // to 1000 and the decoder would copy whatever the history holds there.
        {"QWE", 0, (uint64_t{1} << 32) + 3 + 1000, true},
        {"RTY", 100, kGiB + 40000, true},
        {"UIO", 200, 2 * kGiB + 40000, true},
        // Learnt just before a point and copied from the history just after it.
        {"ASD", kGiB - 8192, kGiB + 40000 + 100, false},
        {"FGH", 2 * kGiB - 8192, 2 * kGiB + 40000 + 100, false},
        {"JKL", 4 * kGiB - 8192, 4 * kGiB + 40000 + 100, false},
    };
    std::vector<Placed> placed;
    for (const Learnt& l : learnt) {
        placed.push_back({l.learntAt, l.letters + l.letters});
        placed.push_back({l.sentAgainAt, l.letters.substr(0, 2) + "z"});
        if (!l.recurs) continue;
        for (uint64_t at = kMiB; at + kMiB < l.sentAgainAt; at += kMiB)
            placed.push_back({at + l.learntAt, l.letters});
    }
    // The rest is zeros: holes of a sparse file, coded as long runs.
    const fs::path source = dir / "big.bin";
    {
        const int fd = ::open(source.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kSize)), 0);
        for (const Placed& p : placed)
            ASSERT_EQ(::pwrite(fd, p.bytes.data(), p.bytes.size(), static_cast<off_t>(p.offset)),
                      static_cast<ssize_t>(p.bytes.size()));
        ::close(fd);
    }
    const uint64_t inputHash = hashOf(source);

    RunResult r = runNarvo({"big.bin", "big.spk", "-n", "-q"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.output;
    fs::remove(source);
    r = runNarvo({"big.spk", "back.bin", "-q"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(fs::file_size(dir / "back.bin"), kSize);
    EXPECT_EQ(hashOf(dir / "back.bin"), inputHash) << "the output differs from the input";
}
