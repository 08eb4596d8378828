// Every system call a run makes, failed in turn at each of its calls: a first run under the
// fault library records which calls the run makes and how often; then, for each call and each
// n up to its count, a run in a fresh copy of the files fails exactly the n-th call. Each such
// run either completes with the complete result (a call whose failure the program may ride
// out) or ends with status 1 and its fatal line, the source, the target and every other file
// as they were (or, for a failure after the result took the target's place, the complete
// result), and no temporary file left. Nothing here names the calls: whatever the file
// code uses is found by the record.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "fault_support.h"
#include "test_support.h"

namespace narvo::test {
namespace {

// A file as a run may change it: contents, permission bits and user attributes; symbolic
// links by what they name.
struct FileState {
    Bytes contents;
    unsigned mode = 0;
    std::map<std::string, std::string> attributes;
    std::string linkTarget;
    bool operator==(const FileState& other) const {
        return contents == other.contents && mode == other.mode && attributes == other.attributes &&
               linkTarget == other.linkTarget;
    }
};
using TreeState = std::map<std::string, FileState>;

std::map<std::string, std::string> userAttributes(const fs::path& file) {
    std::map<std::string, std::string> result;
    char names[1024];
    ssize_t size = llistxattr(file.c_str(), names, sizeof names);
    for (ssize_t at = 0; size > 0 && at < size;) {
        std::string name(names + at);
        at += static_cast<ssize_t>(name.size()) + 1;
        if (name.rfind("user.", 0) != 0) continue;
        char value[256];
        ssize_t n = lgetxattr(file.c_str(), name.c_str(), value, sizeof value);
        result[name] = n < 0 ? "(unreadable)" : std::string(value, static_cast<size_t>(n));
    }
    return result;
}

// Every entry below dir, by its relative name.
TreeState treeState(const fs::path& dir) {
    TreeState state;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        const std::string name = fs::relative(entry.path(), dir).string();
        FileState file;
        if (entry.is_symlink()) {
            file.linkTarget = fs::read_symlink(entry.path()).string();
        } else if (entry.is_regular_file()) {
            file.contents = readFile(entry.path());
            struct stat info {};
            ::stat(entry.path().c_str(), &info);
            file.mode = info.st_mode & 07777;
            file.attributes = userAttributes(entry.path());
        } else {
            file.linkTarget = "(directory)";
        }
        state[name] = file;
    }
    return state;
}

bool anyTemporaryFile(const fs::path& dir) {
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name.size() >= 4 && name.compare(name.size() - 4, 4, ".$$$") == 0) return true;
    }
    return false;
}

// How often each counted call was made in a run, from the fault library's record.
std::map<std::string, int> recordCalls(const std::vector<std::string>& args, const fs::path& cwd,
                                       RunResult& run) {
    ScratchDir logDir;
    const fs::path trace = logDir / "trace";
    run = runWithShim({"NARVO_SHIM_TRACE=" + trace.string()}, args, cwd);
    std::map<std::string, int> counts;
    const Bytes lines = fs::exists(trace) ? readFile(trace) : Bytes{};
    std::istringstream in(std::string(lines.begin(), lines.end()));
    for (std::string name; std::getline(in, name);) ++counts[name];
    return counts;
}

struct Scenario {
    const char* name;
    std::function<void(const fs::path&)> setUp;  // files of the run, in a fresh directory
    std::vector<std::string> args;
};

void writeModeFile(const fs::path& path, const Bytes& bytes, mode_t mode) {
    writeFile(path, bytes);
    ::chmod(path.c_str(), mode);
}

// A text whose longest line comes last, so that the header is rewritten at the end.
Bytes textWithLongLastLine() {
    std::string text = numberedLines(300, 1);
    text += std::string(900, 'x') + "\r\n";
    return toBytes(text);
}

// A native file that decompresses to 4.5 MiB of varied records, compressed once by the
// program; decompressing it is quick, so that every one of its writes can be failed in turn.
const Bytes& largeNativeFile() {
    static const Bytes file = [] {
        ScratchDir dir;
        std::string text;
        for (uint64_t i = 0; text.size() < (4u << 20) + (512u << 10); ++i)
            text += "record " + std::to_string(i * 7919 % 100003) + " of the large file\r\n";
        writeFile(dir / "big.txt", text);
        EXPECT_EQ(runNarvo({"big.txt", "big.spk", "-n", "-q"}, dir.path()).status, 0);
        return readFile(dir / "big.spk");
    }();
    return file;
}

const Scenario kScenarios[] = {
    {"TextCompressionInPlace",
     [](const fs::path& dir) { writeModeFile(dir / "a.txt", textWithLongLastLine(), 0644); },
     {"a.txt", "-q"}},
    {"CompressionOverATargetWithAttributes",
     [](const fs::path& dir) {
         writeModeFile(dir / "a.bin", readFile(fixture("data.bin")), 0644);
         writeModeFile(dir / "t.spk", toBytes("the old target\n"), 0640);
         setxattr((dir / "t.spk").c_str(), "user.origin", "host", 4, 0);
     },
     {"a.bin", "t.spk", "-b", "-q"}},
    {"DecompressionIntoASubdirectory",
     [](const fs::path& dir) {
         writeModeFile(dir / "r.spk", readFile(fixture("report.txt.spk")), 0644);
         fs::create_directory(dir / "out");
     },
     {"r.spk", "out/r.txt", "-q"}},
    {"NativeDecompressionInPlaceThroughALink",
     [](const fs::path& dir) {
         fs::create_directory(dir / "data");
         writeModeFile(dir / "data/d.spk", readFile(fixture("data.bin.n.spk")), 0600);
         fs::create_symlink("data/d.spk", dir / "link.spk");
     },
     {"link.spk", "-q"}},
    {"PackDecompressionToTheNullDevice",
     [](const fs::path& dir) {
         writeModeFile(dir / "r.pack", readFile(fixture("report.txt.pack")), 0644);
     },
     {"r.pack", "nul", "-q"}},
    // Over 4 MiB of output: write-back is started and the file flushed while it is written.
    {"LargeDecompressionWithFlushesWhileWriting",
     [](const fs::path& dir) { writeModeFile(dir / "big.spk", largeNativeFile(), 0644); },
     {"big.spk", "big.bin", "-q"}},
};

class EveryCallFails : public ::testing::TestWithParam<Scenario> {};

TEST_P(EveryCallFails, CompletesOrLeavesEveryFileAsItWas) {
    const Scenario& scenario = GetParam();
    const std::regex fatal("\\*\\*\\* [^\r\n]+, use \"-h\" for help \\*\\*\\*\n");

    ScratchDir clean;
    scenario.setUp(clean.path());
    const TreeState before = treeState(clean.path());
    RunResult cleanRun;
    const std::map<std::string, int> counts = recordCalls(scenario.args, clean.path(), cleanRun);
    ASSERT_EQ(cleanRun.status, 0) << cleanRun.output;
    ASSERT_FALSE(counts.empty()) << "the fault library recorded no call";
    const TreeState result = treeState(clean.path());

    int failedRuns = 0, completedRuns = 0;
    for (const auto& [call, count] : counts) {
        for (int n = 1; n <= count; ++n) {
            SCOPED_TRACE(call + " call " + std::to_string(n) + " of " + std::to_string(count));
            ScratchDir dir;
            scenario.setUp(dir.path());
            const RunResult r = runWithShim({"NARVO_SHIM_FAIL=" + call + ":" + std::to_string(n)},
                                            scenario.args, dir.path());
            EXPECT_FALSE(anyTemporaryFile(dir.path())) << "a temporary file was left";
            EXPECT_EQ(r.errors, "");
            const TreeState after = treeState(dir.path());
            if (r.status == 0) {
                ++completedRuns;
                // The complete result; permissions may stay narrower when they could not be
                // carried over.
                ASSERT_EQ(after.size(), result.size());
                for (const auto& [name, file] : result) {
                    ASSERT_TRUE(after.count(name)) << name << " is missing";
                    EXPECT_EQ(after.at(name).contents, file.contents) << name;
                    EXPECT_EQ(after.at(name).linkTarget, file.linkTarget) << name;
                    EXPECT_EQ(after.at(name).mode & ~file.mode, 0u) << name << " more open";
                }
            } else {
                ++failedRuns;
                EXPECT_EQ(r.status, 1) << r.output;
                EXPECT_TRUE(std::regex_search(r.output, fatal)) << "no fatal line: " << r.output;
                // A failure after the result took the target's place (the sync of the
                // directory) cannot undo it: the files are then the complete result.
                EXPECT_TRUE(after == before || after == result) << "files changed by a failed run";
            }
        }
    }
    RecordProperty("failed", failedRuns);
    RecordProperty("completed", completedRuns);
    EXPECT_GT(failedRuns, 0) << "no failed call ended a run";
}

INSTANTIATE_TEST_SUITE_P(Runs, EveryCallFails, ::testing::ValuesIn(kScenarios),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace narvo::test
