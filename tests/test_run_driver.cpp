// The run driver's choices, seen through the built program: for each kind of source and set of
// switches, which direction the run takes, the mode line it shows, and what the file becomes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"

using namespace narvo::test;

namespace {

struct Change {
    size_t offset;
    uint8_t value;
};

struct Decision {
    const char* what;
    const char* source;  // fixture
    std::vector<Change> changes;
    std::vector<std::string> switches;
    const char* modeLine;
    bool decompressed;
    int firstByte;         // of the result
    const char* expected;  // fixture the result equals, or nullptr
};

// One row per decision.
// clang-format off
const Decision kDecisions[] = {
    {"native file", "data.bin.n.spk", {}, {}, "Native Universal Binary File Mode", true, -1,
     "data.bin.n.spk.out"},
    {"native file of label 7", "data.bin.n.spk", {{0, 7}}, {}, "Native Universal Binary File Mode",
     true, -1, "data.bin.n.spk.out"},
    {"native file with -n", "data.bin.n.spk", {}, {"-n"}, "Native Universal Binary File Mode",
     true, -1, "data.bin.n.spk.out"},
    {"native file with -b: compressed again", "data.bin.n.spk", {}, {"-b"},
     "Host Binary File Compatibility Mode", false, 5, nullptr},
    {"host file", "report.txt.spk", {}, {}, "Host Text File Compatibility Mode", true, -1,
     "report.txt.spk.out"},
    {"host file with -n: compressed again", "report.txt.spk", {}, {"-n"},
     "Native Universal Binary File Mode", false, 1, nullptr},
    {"host file with a variable block flag of 2: compressed", "report.txt.spk", {{1, 2}}, {},
     "Host Text File Compatibility Mode", false, 5, nullptr},
    // In text mode -f only raises the record length; the records stay variable.
    {"text with -f500", "report.txt", {}, {"-f500"}, "Host Text File Compatibility Mode", false,
     5, "report.txt.f500.spk"},
    {"binary with -f80", "data.bin", {}, {"-b", "-f80"}, "Host Binary File Compatibility Mode",
     false, 5, "data.bin.f80.spk"},
};
// clang-format on

}  // namespace

TEST(RunDriver, DirectionAndModeOfEachKindOfSource) {
    for (const Decision& d : kDecisions) {
        SCOPED_TRACE(d.what);
        ScratchDir dir;
        Bytes source = readFile(fixture(d.source));
        for (const Change& change : d.changes) source[change.offset] = change.value;
        writeFile(dir / "s", source);
        std::vector<std::string> args{"s", "t"};
        args.insert(args.end(), d.switches.begin(), d.switches.end());
        RunResult r = runNarvo(args, dir.path());
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_NE(r.output.find(std::string(d.modeLine) + "\n"), std::string::npos) << r.output;
        EXPECT_NE(r.output.find(d.decompressed ? "Decoded " : "Encoded "), std::string::npos)
            << r.output;
        const Bytes result = readFile(dir / "t");
        ASSERT_FALSE(result.empty());
        if (d.firstByte >= 0) {
            EXPECT_EQ(result[0], d.firstByte);
        }
        if (d.expected != nullptr) {
            EXPECT_TRUE(result == readFile(fixture(d.expected))) << "differs from " << d.expected;
        }
        EXPECT_TRUE(readFile(dir / "s") == source);
    }
}
