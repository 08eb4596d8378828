// How whole runs treat their files: the target keeps its permissions and its links, a new
// target gets the umask's permissions, output into another directory, and conversion in place.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "test_support.h"

using namespace narvo::test;

namespace {

// Returns the permission bits without the file type. stat follows symbolic links, so a link gives
// the mode of the file it points to. If stat fails, the expectation fails and the zeroed structure
// yields 0.
mode_t modeOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(stat(path.c_str(), &info), 0);
    return info.st_mode & 07777;
}

const std::string kText = "first line\r\nsecond line\r\n";

}  // namespace

TEST(CliFiles, InPlaceKeepsPermissionBits) {
    ScratchDir dir;
    writeFile(dir / "a.txt", kText);
    // The mode is set explicitly because chmod, unlike the creation of a file, is not subject to
    // the umask.
    chmod((dir / "a.txt").c_str(), 0640);
    ASSERT_EQ(runNarvo({"a.txt", "-q"}, dir.path()).status, 0);
    EXPECT_EQ(modeOf(dir / "a.txt"), 0640u);
    // The text begins with the letter f, so a first byte of 5 shows that the file really was
    // converted and did not just keep its mode untouched.
    EXPECT_EQ(readFile(dir / "a.txt")[0], 5);
    ASSERT_EQ(runNarvo({"a.txt", "-q"}, dir.path()).status, 0);
    EXPECT_EQ(modeOf(dir / "a.txt"), 0640u);
    EXPECT_EQ(readFile(dir / "a.txt"), toBytes(kText));
}

TEST(CliFiles, NewTargetInAnotherDirectoryGetsUmaskPermissions) {
    ScratchDir dir;
    fs::create_directory(dir / "out");
    writeFile(dir / "a.txt", kText);
    // A new file is created with 0666 less the umask.
    for (const auto& [mask, mode] :
         {std::pair<mode_t, mode_t>{027, 0640}, {002, 0664}, {0, 0666}}) {
        SCOPED_TRACE(mask);
        // The target of the round before must go, since an existing target would keep its old
        // permissions and hide the effect of the new mask.
        fs::remove(dir / "out/a.spk");
        // The umask belongs to the whole process and is inherited by the program it starts. It is
        // put back before the first assertion that could leave the test. As an example, 0666
        // without the bits of 027 is 0640.
        mode_t old = umask(mask);
        RunResult r = runNarvo({"a.txt", "out/a.spk", "-b"}, dir.path());
        umask(old);
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(modeOf(dir / "out/a.spk"), mode);
        EXPECT_EQ(readFile(dir / "a.txt"), toBytes(kText));
        EXPECT_EQ(readFile(dir / "out/a.spk").size(), 1024u);
    }
    // Absolute paths are names, not switches.
    RunResult r =
        runNarvo({(dir / "out/a.spk").string(), (dir / "out/back.txt").string(), "/b"}, "/");
    // The input is the file left by the last round. The run starts in the root directory, so only
    // the absolute names can lead to the files, while /b is still read as a switch.
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(readFile(dir / "out/back.txt"), toBytes(kText));
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"a.txt", "out"}));
}

TEST(CliFiles, SymbolicLinkTargetIsReplacedWhereItPoints) {
    ScratchDir dir;
    fs::create_directory(dir / "real");
    writeFile(dir / "real/data.txt", kText);
    fs::create_symlink("real/data.txt", dir / "link.txt");
    RunResult r = runNarvo({"link.txt", "-q"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.output;
    // Renaming a new file onto the link's own name would replace the link, so the program has to
    // work on the path the link leads to.
    EXPECT_TRUE(fs::is_symlink(dir / "link.txt"));
    EXPECT_EQ(readFile(dir / "real/data.txt")[0], 5);
    ASSERT_EQ(runNarvo({"link.txt", "-q"}, dir.path()).status, 0);
    EXPECT_EQ(readFile(dir / "real/data.txt"), toBytes(kText));
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"link.txt", "real"}));
    // Only data.txt may be left beside the real file, so no temporary file stays behind there.
    EXPECT_EQ(std::vector<std::string>{"data.txt"}, [&] {
        std::vector<std::string> names;
        for (auto& e : fs::directory_iterator(dir / "real")) names.push_back(e.path().filename());
        return names;
    }());
}

TEST(CliFiles, DecompressionErrorLeavesSourceAndTargetUntouched) {
    ScratchDir dir;
    writeFile(dir / "plain.txt", kText);
    writeFile(dir / "old.txt", std::string("old contents"));
    // Forced decompression of an uncompressed file: a header error, nothing replaced.
    RunResult r = runNarvo({"plain.txt", "old.txt", "-d"}, dir.path());
    // The old target exists beforehand, so truncating or replacing it before the header has been
    // checked would show in its contents.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("*** Invalid File Header: Narvo Version Flag, use \"-h\" for help ***"),
              std::string::npos);
    EXPECT_EQ(readFile(dir / "plain.txt"), toBytes(kText));
    EXPECT_EQ(readFile(dir / "old.txt"), toBytes("old contents"));
    // The temporary file must be gone after the error as well.
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"old.txt", "plain.txt"}));
}
