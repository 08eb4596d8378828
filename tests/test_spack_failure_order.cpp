// The SPACK decompressor's failures in the order of the data: a failed write of output decoded
// before a damaged or truncated part of the code stream is the failure reported, and damage
// reached before any write failed is reported as damage.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec_support.h"
#include "common/bit_stream.h"
#include "common/fatal.h"
#include "spack_memory.h"
#include "test_support.h"

namespace narvo::test {
namespace {

// Takes every block until the failing one, which it refuses.
struct FailingDisk final : ByteSink {
    explicit FailingDisk(int failing) : failing(failing) {}
    size_t write(const uint8_t*, size_t size) override { return ++blocks == failing ? 0 : size; }
    void rewrite(uint64_t, const uint8_t*, size_t) override {}
    int failing;
    int blocks = 0;
};

std::string failure(const Bytes& file, int failingBlock) {
    CodingSettings options = optionsFor({Mode::native});
    MemorySource source(file);
    BitReader reader(source, "source", 16);
    FailingDisk disk(failingBlock);
    BitWriter writer(&disk, 64);
    try {
        spackDecompress(options, reader, writer);
    } catch (const Error& error) {
        return error.what();
    }
    return "no error";
}

TEST(SpackDecompressor, WriteFailuresBeforeDamageComeFirst) {
    const std::string writeError = "Error 1 Writing Temporary File";
    const std::string incomplete = "Input File \"source\" Incomplete";
    const std::string invalid = "Invalid Code In Compressed Data";
    // Literal codes for 'A' .. 'Z' over and over: one output byte per code, 64-byte blocks.
    auto literals = [](int count) {
        std::vector<uint16_t> codes;
        for (int i = 0; i < count; ++i) codes.push_back(static_cast<uint16_t>(66 + i % 26));
        return codes;
    };
    auto truncated = [&](int count) {
        Bytes file = codeStream(kNativeHeader, literals(count));
        file.resize(file.size() - 1);  // inside the last code, so no end code is read
        return file;
    };
    auto withInvalidCode = [&](int count) {
        std::vector<uint16_t> codes = literals(count);
        codes.push_back(4000);  // never defined
        codes.push_back(0);
        return codeStream(kNativeHeader, codes);
    };
    const struct {
        const char* name;
        Bytes file;
        int failingBlock;  // 0: no write fails
        std::string expected;
    } cases[] = {
        {"truncated after 3 blocks, first block refused", truncated(200), 1, writeError},
        {"truncated after 3 blocks, third block refused", truncated(200), 3, writeError},
        {"truncated after 3 blocks, fourth block refused", truncated(200), 4, incomplete},
        {"truncated after 3 blocks, writes fine", truncated(200), 0, incomplete},
        {"truncated within the first block, first refused", truncated(50), 1, incomplete},
        {"invalid code after 3 blocks, first block refused", withInvalidCode(200), 1, writeError},
        {"invalid code after 3 blocks, writes fine", withInvalidCode(200), 0, invalid},
        {"invalid code within the first block", withInvalidCode(63), 1, invalid},
        {"invalid code on the byte that completes it", withInvalidCode(64), 1, writeError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failure(c.file, c.failingBlock), c.expected);
    }
}

}  // namespace
}  // namespace narvo::test
