// Runs made as root where another user may write: that user's links met anywhere on the way
// to the target, links and files exchanged while the run goes, and a program of that user
// written over a file with capabilities. Root's files outside the shared places must never
// change, and the new file never gains a privilege the user's own content did not have.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "another_user.h"
#include "fault_support.h"
#include "host_tools.h"

using namespace narvo::test;

namespace {

const std::string kText = "first line of the text\r\nsecond line\r\n\r\nlast line\r\n";
const std::string kRootsFile = "a file of root's\n";
const std::string kLinkMessage = "\" is another user's symbolic link in a shared directory";

// A scratch directory of root, readable by everyone, with root's directory "rootdir" holding
// "victim" and "victim.spk", a source "src.txt" and the shared sticky directory "S".
class Playground {
public:
    Playground() {
        chmod(dir_.path().c_str(), 0755);
        fs::create_directory(dir_ / "rootdir");
        writeFile(dir_ / "rootdir/victim", kRootsFile);
        writeFile(dir_ / "rootdir/victim.spk", kRootsFile);
        writeFile(dir_ / "src.txt", kText);
        makeSharedDirectory(dir_ / "S");
    }
    fs::path operator/(const std::string& name) const { return dir_ / name; }
    const fs::path& path() const { return dir_.path(); }
    bool rootsFilesUnchanged() const {
        return readFile(dir_ / "rootdir/victim") == toBytes(kRootsFile) &&
               readFile(dir_ / "rootdir/victim.spk") == toBytes(kRootsFile) &&
               dir_.names() == std::vector<std::string>{"S", "rootdir", "src.txt"} &&
               snapshotNames(dir_ / "rootdir") == std::vector<std::string>{"victim", "victim.spk"};
    }

private:
    static std::vector<std::string> snapshotNames(const fs::path& dir) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    ScratchDir dir_;
};

bool refusedForTheLink(const RunResult& r, const std::string& target) {
    return r.status == 1 &&
           r.output.find(fatalLine("Target file \"" + target + kLinkMessage)) != std::string::npos;
}

}  // namespace

// The user exchanges its own file S/t.spk with its own link S/lnk to root's file while root
// writes to S/t.spk again and again. Whichever the run meets, it decides once: a link there is
// refused, a file is replaced in S; root's file is never reached.
TEST(Privilege, LinkExchangedWithTheTargetNeverLeadsOutOfTheSharedDirectory) {
    if (std::string why = anotherUserUnavailable(); !why.empty()) GTEST_SKIP() << why;
    Playground place;
    for (int run = 0; run < 300; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        fs::remove(place / "S/t.spk");
        fs::remove(place / "S/lnk");
        writeFile(place / "S/t.spk", std::string("the user's file\n"));
        giveTo(place / "S/t.spk", kAnotherUser);
        plantLink((place / "rootdir/victim").string(), place / "S/lnk", kAnotherUser);
        Swapper swapper(place / "S/t.spk", place / "S/lnk", kAnotherUser);
        ASSERT_TRUE(swapper.running()) << "renameat2(RENAME_EXCHANGE) is refused here";
        RunResult r = runNarvo({"-q", "src.txt", "S/t.spk"}, place.path());
        if (r.status != 0) {
            ASSERT_TRUE(refusedForTheLink(r, "S/t.spk")) << r.output;
        }
        ASSERT_TRUE(place.rootsFilesUnchanged());
        ASSERT_TRUE(temporaryFiles(place / "S").empty());
    }
}

// Every link on the way to the target is under the rule, not only the last one: another
// user's link to root's directory in a shared directory, also reached through a link of
// root's own, and also while the user exchanges it with a directory of its own.
TEST(Privilege, EveryLinkOnTheWayToTheTargetIsUnderTheRule) {
    if (std::string why = anotherUserUnavailable(); !why.empty()) GTEST_SKIP() << why;
    struct Case {
        const char* what;
        const char* target;
        bool refused;
    } cases[] = {
        {"the user's link as a directory of the target", "S/d/victim.spk", true},
        {"the user's link as a directory, named with a trailing ..", "S/d/../rootdir/victim", true},
        {"root's link to a name through the user's link", "R/lnk", true},
        {"root's own link in the shared directory", "S/mine/new.spk", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Playground place;
        plantLink((place / "rootdir").string(), place / "S/d", kAnotherUser);
        plantLink((place / "rootdir").string(), place / "S/mine", 0);
        fs::create_directory(place / "R");
        plantLink((place / "S/d/victim.spk").string(), place / "R/lnk", 0);
        RunResult r = runNarvo({"-q", "src.txt", c.target}, place.path());
        fs::remove(place / "R/lnk");
        fs::remove(place / "R");
        if (c.refused) {
            EXPECT_TRUE(refusedForTheLink(r, c.target)) << r.output;
            EXPECT_TRUE(place.rootsFilesUnchanged());
        } else {
            EXPECT_EQ(r.status, 0) << r.output;
            EXPECT_EQ(readFile(place / "rootdir/new.spk").size(), 1024u);
        }
    }
    // The user's own directory S/d exchanged with its link S/dl to root's directory.
    Playground place;
    for (int run = 0; run < 200; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        fs::remove_all(place / "S/d");
        fs::remove_all(place / "S/dl");
        fs::create_directory(place / "S/d");
        writeFile(place / "S/d/victim.spk", std::string("the user's file\n"));
        giveTo(place / "S/d/victim.spk", kAnotherUser);
        giveTo(place / "S/d", kAnotherUser);
        plantLink((place / "rootdir").string(), place / "S/dl", kAnotherUser);
        Swapper swapper(place / "S/d", place / "S/dl", kAnotherUser);
        ASSERT_TRUE(swapper.running()) << "renameat2(RENAME_EXCHANGE) is refused here";
        RunResult r = runNarvo({"-q", "src.txt", "S/d/victim.spk"}, place.path());
        if (r.status != 0) {
            ASSERT_TRUE(refusedForTheLink(r, "S/d/victim.spk")) << r.output;
        }
        ASSERT_TRUE(place.rootsFilesUnchanged());
    }
}

namespace {

std::string attributeOf(const fs::path& file, const char* name) {
    char value[512];
    ssize_t n = getxattr(file.c_str(), name, value, sizeof value);
    return n < 0 ? std::string("(none)") : std::string(value, static_cast<size_t>(n));
}

}  // namespace

// Root writes the user's program (compressed by the user in native mode) over a file that has
// capabilities and attributes of the kernel's own trust: none of them go over to the user's
// content, just as setuid and setgid bits do not; the permission bits and user attributes do.
TEST(Privilege, CapabilitiesAndTrustAttributesAreNotCarriedOver) {
    if (std::string why = anotherUserUnavailable(); !why.empty()) GTEST_SKIP() << why;
    const std::string setcap = findOnPath("setcap");
    if (setcap.empty()) GTEST_SKIP() << notInstalled("setcap");
    ScratchDir dir;
    chmod(dir.path().c_str(), 0755);
    fs::copy_file("/usr/bin/id", dir / "tool");
    chmod((dir / "tool").c_str(), 06755);
    ASSERT_EQ(runProgram(setcap, {"cap_setuid+ep", "tool"}, dir.path()).status, 0);
    ASSERT_NE(attributeOf(dir / "tool", "security.capability"), "(none)");
    const char* trusted[] = {"trusted.narvo", "security.ima", "security.evm"};
    std::vector<const char*> set;
    for (const char* name : trusted)
        if (setxattr((dir / "tool").c_str(), name, "\x03\x01", 2, 0) == 0) set.push_back(name);
    ASSERT_EQ(setxattr((dir / "tool").c_str(), "user.origin", "host", 4, 0), 0);
    // The setxattr calls may have cleared the setuid bits: set them again.
    chmod((dir / "tool").c_str(), 06755);

    fs::create_directory(dir / "home");
    giveTo(dir / "home", kAnotherUser);
    fs::copy_file("/bin/true", dir / "home/prog");
    giveTo(dir / "home/prog", kAnotherUser);
    RunResult packed = runNarvo({"-q", "-n", "prog", "prog.spk"}, dir / "home", kAnotherUser);
    ASSERT_EQ(packed.status, 0) << packed.output;
    RunResult r = runNarvo({"-q", "home/prog.spk", "tool"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(readFile(dir / "tool") == readFile("/bin/true"));
    EXPECT_EQ(attributeOf(dir / "tool", "security.capability"), "(none)");
    for (const char* name : set) EXPECT_EQ(attributeOf(dir / "tool", name), "(none)") << name;
    EXPECT_EQ(attributeOf(dir / "tool", "user.origin"), "host");
    struct stat info {};
    ASSERT_EQ(stat((dir / "tool").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0755u);
}
