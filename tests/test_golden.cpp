// The golden files: each fixture compressed in memory must give the stored file byte for byte,
// and each stored file must decompress to the stored result.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "spack_memory.h"
#include "test_support.h"

namespace narvo::test {
namespace {

struct Golden {
    const char* input;
    const char* compressed;
    ModeSwitches switches;
};

// Names the case in test listings instead of printing the record's bytes.
void PrintTo(const Golden& g, std::ostream* out) { *out << g.compressed; }

const Golden kGolden[] = {
    {"report.txt", "report.txt.spk", {Mode::hostText, 0}},
    {"report.txt", "report.txt.f500.spk", {Mode::hostText, 500}},
    {"data.bin", "data.bin.spk", {Mode::hostBinary, 0}},
    {"data.bin", "data.bin.f80.spk", {Mode::hostBinary, 80}},
    {"data.bin", "data.bin.n.spk", {Mode::native, 0}},
    {"ab.bin", "ab.bin.n.spk", {Mode::native, 0}},
    {"runs.bin", "runs.bin.n.spk", {Mode::native, 0}},
    // Written by narvo itself (see the fixtures' README): a greedy match of 2047 symbols.
    {"runs2047.bin", "runs2047.bin.n.spk", {Mode::native, 0}},
};

class GoldenFile : public ::testing::TestWithParam<Golden> {};

TEST_P(GoldenFile, CompressesToTheStoredBytes) {
    const Golden& g = GetParam();
    Bytes expected = readFile(fixture(g.compressed));
    Bytes actual = compressBytes(readFile(fixture(g.input)), g.switches).bytes;
    ASSERT_EQ(actual.size(), expected.size());
    size_t firstDifference = 0;
    while (firstDifference < actual.size() && actual[firstDifference] == expected[firstDifference])
        ++firstDifference;
    EXPECT_EQ(firstDifference, actual.size()) << "first difference at byte " << firstDifference;
}

TEST_P(GoldenFile, DecompressesToTheStoredResult) {
    const Golden& g = GetParam();
    // Decompression takes only the mode from the switches; -f plays no part.
    ModeSwitches decodeSwitches{g.switches.mode, 0};
    Bytes expected = readFile(fixture(std::string(g.compressed) + ".out"));
    EXPECT_EQ(decompressBytes(readFile(fixture(g.compressed)), decodeSwitches).bytes, expected);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, GoldenFile, ::testing::ValuesIn(kGolden), [](const auto& info) {
    std::string name = info.param.compressed;
    for (char& ch : name)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
});

}  // namespace
}  // namespace narvo::test
