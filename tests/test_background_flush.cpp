// The flushing of the temporary file while it is written: one flush for every 4 MiB of output,
// each logged by the fault library with the file's size at that moment, and a header rewrite
// at the end of a host text compression that comes while a flush is still under way.
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/build_settings.h"
#include "fault_support.h"
#include "test_support.h"

namespace narvo::test {
namespace {

constexpr uint64_t kFlushStep = 4u << 20;

std::string text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The file sizes of the logged flushes, and the rest of the log after them.
std::vector<uint64_t> flushSizes(const std::string& log, std::string& rest) {
    std::vector<uint64_t> sizes;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("fdatasync ", 0) == 0)
            sizes.push_back(std::stoull(line.substr(10)));
        else
            rest += line + "\n";
    }
    return sizes;
}

// Records that compress well and decompress fast: 25 MiB of output in a moment.
Bytes manyRecords(size_t size) {
    std::string text;
    for (uint64_t i = 0; text.size() < size; ++i)
        text += "record " + std::to_string(i * 7919 % 100003) + " of the file, " +
                std::to_string(i) + "\r\n";
    return toBytes(text);
}

TEST(BackgroundFlush, OneFlushForEveryStepOfFourMebibytes) {
    ScratchDir dir, logDir;
    const Bytes data = manyRecords(25u << 20);
    writeFile(dir / "big.txt", data);
    ASSERT_EQ(runNarvo({"big.txt", "big.spk", "-n", "-q"}, dir.path()).status, 0);
    const fs::path log = logDir / "calls";
    // The fault library lets no write of the temporary file pass while a flush is asked for
    // and not yet made, so no step finds the one before it still under way.
    const RunResult r = runWithShim({"NARVO_SHIM_LOG=" + log.string(), "NARVO_SHIM_FLUSH_STEP=1"},
                                    {"big.spk", "out.txt", "-q"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.output;
    ASSERT_TRUE(readFile(dir / "out.txt") == data);
    std::string rest;
    const std::vector<uint64_t> sizes = flushSizes(text(readFile(log)), rest);
    EXPECT_EQ(rest, "fsync file\nrename\nfsync directory\n");
    // Each flush is asked for by the write that completes a step of 4 MiB since the one
    // before, writes being at most one stream buffer long; none is missing at the end.
    ASSERT_FALSE(sizes.empty());
    uint64_t previous = 0;
    for (uint64_t size : sizes) {
        EXPECT_GE(size - previous, kFlushStep) << size;
        EXPECT_LT(size - previous, kFlushStep + kMaxStreamBufferSize) << size;
        previous = size;
    }
    EXPECT_LT(data.size() - previous, kFlushStep);
    EXPECT_GT(data.size() - previous, kMaxStreamBufferSize) << "choose another size";
    EXPECT_EQ(sizes.size(), data.size() / (kFlushStep + kMaxStreamBufferSize));
}

// Host text compression of a large file whose longest line comes last: the header is
// rewritten at the very end, while a flush, held by the fault library until the run waits for
// it, is still under way. The run succeeds and the rewritten header is in the result.
TEST(BackgroundFlush, HeaderRewrittenWhileAFlushIsUnderWay) {
    ScratchDir dir, logDir;
    std::mt19937 random(23);
    std::string source;
    static const char* const words[] = {"alpha", "beta", "gamma", "delta", "epsilon", "zeta"};
    while (source.size() < (16u << 20)) {
        const int count = 1 + static_cast<int>(random() % 12);
        for (int w = 0; w < count; ++w)
            source += std::string(words[random() % 6]) + std::to_string(random() % 100000) + " ";
        source += "\r\n";
    }
    source += std::string(1000, 'L') + "\r\n";
    writeFile(dir / "big.txt", source);
    const fs::path log = logDir / "calls";
    const RunResult r =
        runWithShim({"NARVO_SHIM_LOG=" + log.string(), "NARVO_SHIM_FDATASYNC_HOLD=1"},
                    {"big.txt", "big.spk", "-q"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.output;
    const Bytes compressed = readFile(dir / "big.spk");
    ASSERT_GE(compressed.size(), kFlushStep) << "too small for a flush";
    EXPECT_EQ(compressed[2], 1000 >> 8);
    EXPECT_EQ(compressed[3], 1000 & 0xFF);
    // The rewrite waited for the flush under way (so it came while one was), and closed
    // nothing under it.
    const std::string calls = text(readFile(log));
    EXPECT_NE(calls.find("fdatasync\njoin while flushing\n"), std::string::npos) << calls;
    EXPECT_EQ(calls.find("close while flushing"), std::string::npos) << calls;
    ASSERT_EQ(runNarvo({"big.spk", "back.txt", "-q"}, dir.path()).status, 0);
    EXPECT_TRUE(readFile(dir / "back.txt") == toBytes(source));
}

}  // namespace
}  // namespace narvo::test
