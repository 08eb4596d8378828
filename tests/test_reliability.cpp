// Whole runs in a hostile environment: closed standard descriptors, links planted in shared
// directories, sources that fail, change or are replaced while they are read, other runs and
// programs holding the files, extended attributes and ACLs on the replaced file, every
// terminating signal, files called nul, control characters in names and shared directories
// full of temporary names. In each, the target is either as before or the complete result.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <memory>

#include "another_user.h"
#include "common/build_settings.h"
#include "common/byte_stream.h"
#include "driver/run.h"
#include "fault_support.h"
#include "host_tools.h"
#include "strace_support.h"

using namespace narvo::test;

namespace {

constexpr uid_t kNobody = 65534;

bool looksLikeHostFile(const Bytes& bytes) {
    return bytes.size() >= 1024 && bytes.size() % 1024 == 0 && bytes[0] == 5;
}

// Decompresses a host file into a new file beside it and returns what came out.
Bytes decompressed(const fs::path& dir, const std::string& name) {
    RunResult r = runNarvo({name, "restored.out", "-q"}, dir);
    EXPECT_EQ(r.status, 0) << r.output;
    Bytes result = readFile(dir / "restored.out");
    fs::remove(dir / "restored.out");
    return result;
}

const std::string kText = "first line of the text\r\nsecond line\r\n\r\nlast line\r\n";

}  // namespace

// A closed descriptor would be taken by the first file the program opens, and the console
// text would be written into the result.
TEST(Reliability, ClosedStandardDescriptors) {
    for (const char* closing : {"exec 1>&-", "exec 0<&- 2>&-", "exec 0<&- 1>&- 2>&-"}) {
        SCOPED_TRACE(closing);
        ScratchDir dir;
        writeFile(dir / "f.txt", kText);
        RunResult r = runProgram(
            "/bin/sh", {"-c", std::string(closing) + "; exec \"$0\" \"$@\"", NARVO_BINARY, "f.txt"},
            dir.path());
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_TRUE(looksLikeHostFile(readFile(dir / "f.txt")));
        EXPECT_EQ(decompressed(dir.path(), "f.txt"),
                  toBytes("first line of the text\r\nsecond line\r\n \r\nlast line\r\n"));
        EXPECT_EQ(dir.names(), std::vector<std::string>{"f.txt"});
    }
}

// A link in a sticky, world-writable directory is followed only when the caller or the
// directory's owner made it, as the kernel's protected-symlinks rule does for opens.
TEST(Reliability, LinksPlantedInSharedDirectories) {
    if (geteuid() != 0) GTEST_SKIP() << "planting another user's link needs root";
    struct Case {
        const char* what;
        mode_t directoryMode;
        uid_t directoryOwner;
        uid_t linkOwner;
        bool followed;
    } cases[] = {
        {"another user's link in a sticky shared directory", 01777, 0, kNobody, false},
        {"the caller's own link there", 01777, 0, 0, true},
        {"a link of the directory's owner", 01777, kNobody, kNobody, true},
        {"another user's link in a directory without the sticky bit", 0777, 0, kNobody, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        writeFile(dir / "a.txt", kText);
        writeFile(dir / "victim", std::string("a file of root's\n"));
        fs::create_directory(dir / "shared");
        ASSERT_EQ(chown((dir / "shared").c_str(), c.directoryOwner, 0), 0);
        ASSERT_EQ(chmod((dir / "shared").c_str(), c.directoryMode), 0);
        ASSERT_EQ(symlink("../victim", (dir / "shared/t.spk").c_str()), 0);
        ASSERT_EQ(lchown((dir / "shared/t.spk").c_str(), c.linkOwner, 0), 0);
        RunResult r = runNarvo({"a.txt", "shared/t.spk"}, dir.path());
        if (c.followed) {
            EXPECT_EQ(r.status, 0) << r.output;
            EXPECT_TRUE(looksLikeHostFile(readFile(dir / "victim")));
            EXPECT_TRUE(fs::is_symlink(dir / "shared/t.spk"));
        } else {
            EXPECT_EQ(r.status, 1) << r.output;
            EXPECT_NE(r.output.find(fatalLine("Target file \"shared/t.spk\" is another user's "
                                              "symbolic link in a shared directory")),
                      std::string::npos)
                << r.output;
            EXPECT_EQ(readFile(dir / "victim"), toBytes("a file of root's\n"));
        }
        EXPECT_TRUE(temporaryFiles(dir / "shared").empty());
        EXPECT_TRUE(temporaryFiles(dir.path()).empty());
    }
}

// System calls that fail under the run: a read error of the source while the header is tested
// (which must not pass for "no header" and compress a compressed file a second time) or part
// way through the coding, and a failing fsync of the finished temporary file. Each ends with
// its fatal line and replaces nothing.
TEST(Reliability, FailingSystemCalls) {
    struct Case {
        const char* what;
        const char* source;  // fixture
        std::string fault;
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {"header test",
         "report.txt.spk",
         "NARVO_SHIM_PREAD_ERROR=1",
         {"s"},
         "Error Reading Source File \"s\""},
        {"first read of a compression",
         "report.txt",
         "NARVO_SHIM_READ_ERROR_AFTER=0",
         {"s"},
         "Error Reading Source File \"s\""},
        {"compression in place, part way",
         "report.txt",
         "NARVO_SHIM_READ_ERROR_AFTER=20000",
         {"s"},
         "Error Reading Source File \"s\""},
        {"compression to a target, part way",
         "data.bin",
         "NARVO_SHIM_READ_ERROR_AFTER=10000",
         {"s", "t", "-b"},
         "Error Reading Source File \"s\""},
        {"decompression to a target, part way",
         "report.txt.spk",
         "NARVO_SHIM_READ_ERROR_AFTER=5000",
         {"s", "t"},
         "Error Reading Source File \"s\""},
        {"fsync of the result, in place",
         "report.txt",
         "NARVO_SHIM_FSYNC_ERROR=1",
         {"s"},
         "Error Writing Target File \"s\""},
        {"fsync of the result, to a target",
         "report.txt.spk",
         "NARVO_SHIM_FSYNC_ERROR=1",
         {"s", "t"},
         "Error Writing Target File \"t\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        writeFile(dir / "s", readFile(fixture(c.source)));
        writeFile(dir / "t", std::string("the old target\n"));
        Snapshot before = snapshot(dir.path());
        expectCleanFailure(runWithShim({c.fault}, c.args, dir.path()), c.message, dir.path(),
                           before);
    }
}

// The new name of the result is made durable: the directory is synced after the rename, which
// comes after the sync of the file's data.
TEST(Reliability, DirectorySyncedAfterTheRename) {
    if (std::string why = straceUnavailable(); !why.empty()) GTEST_SKIP() << why;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"a.txt", "-q"}, {"a.txt", "out/t.spk", "-q"}}) {
        SCOPED_TRACE(args[1]);
        ScratchDir dir, logDir;
        writeFile(dir / "a.txt", kText);
        fs::create_directory(dir / "out");
        int status = -1;
        const std::vector<std::string> calls =
            durabilityCalls(args, dir.path(), logDir / "calls", &status);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(calls, (std::vector<std::string>{"fsync file", "rename", "fsync directory"}));
    }
}

// A large result is flushed to the disk while it is written, from a second thread, and every
// such flush ends before the final sync of the file; a flush that fails (a disk error the
// kernel reports only once) fails the run as a failed fsync would, and replaces nothing.
TEST(Reliability, FlushesWhileWritingComeBeforeTheFinalSync) {
    if (std::string why = straceUnavailable(); !why.empty()) GTEST_SKIP() << why;
    // 12 MiB of random bytes give more than 16 MiB of codes.
    const Bytes data = randomBytes(12u << 20, 41);
    {
        ScratchDir dir, logDir;
        writeFile(dir / "s", data);
        int status = -1;
        const std::vector<std::string> calls =
            durabilityCalls({"s", "t", "-n", "-q"}, dir.path(), logDir / "calls", &status);
        EXPECT_EQ(status, 0);
        const auto finalSync = std::find(calls.begin(), calls.end(), "fsync file");
        ASSERT_NE(finalSync, calls.end());
        EXPECT_EQ(std::vector<std::string>(finalSync, calls.end()),
                  (std::vector<std::string>{"fsync file", "rename", "fsync directory"}));
        EXPECT_NE(std::find(calls.begin(), finalSync, "fdatasync"), finalSync);
        RunResult back = runWithShim({}, {"t", "u", "-q"}, dir.path());
        EXPECT_EQ(back.status, 0) << back.output;
        EXPECT_TRUE(readFile(dir / "u") == data);
    }
    for (const char* target : {"t", ""}) {
        SCOPED_TRACE(*target ? "to a target" : "in place");
        ScratchDir dir;
        writeFile(dir / "s", data);
        writeFile(dir / "t", std::string("the old target\n"));
        Snapshot before = snapshot(dir.path());
        std::vector<std::string> args{"s", "-n"};
        if (*target) args.insert(args.begin() + 1, target);
        expectCleanFailure(
            runWithShim({"NARVO_SHIM_FDATASYNC_ERROR=1"}, args, dir.path()),
            std::string("Error Writing Target File \"") + (*target ? "t" : "s") + "\"", dir.path(),
            before);
    }
}

// Another file renamed over the source after it was opened: the run converts what it opened,
// notices that the name now holds another file, and replaces nothing.
TEST(Reliability, SourceReplacedAfterItWasOpened) {
    ScratchDir dir;
    writeFile(dir / "f.txt", kText);
    writeFile(dir / "other.txt", std::string("the replacement\r\n"));
    RunResult r = runWithShim({"NARVO_SHIM_PREAD_RENAME=other.txt:f.txt"}, {"f.txt"}, dir.path());
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find(
                  fatalLine("Source file \"f.txt\" was changed by another program during the run")),
              std::string::npos)
        << r.output;
    EXPECT_EQ(dir.names(), std::vector<std::string>{"f.txt"});
    EXPECT_EQ(readFile(dir / "f.txt"), toBytes("the replacement\r\n"));
}

namespace {

// Reads the source as the program does and, after the first block, lets another program
// change the file.
class ChangingSource final : public narvo::ByteSource {
public:
    ChangingSource(std::FILE* stream, std::string name, void (*change)(const std::string&))
        : stream_(stream), name_(std::move(name)), change_(change) {}
    size_t read(uint8_t* data, size_t size) override {
        size_t n = std::fread(data, 1, size, stream_);
        if (!changed_) {
            changed_ = true;
            change_(name_);
        }
        return n;
    }

private:
    std::FILE* stream_;
    std::string name_;
    void (*change_)(const std::string&);
    bool changed_ = false;
};

void appendLine(const std::string& name) {
    std::FILE* f = std::fopen(name.c_str(), "ab");
    std::fputs("a line added meanwhile\r\n", f);
    std::fclose(f);
}
void truncateToHalf(const std::string& name) {
    ASSERT_EQ(truncate(name.c_str(), static_cast<off_t>(fs::file_size(name) / 2)), 0);
}
void rewriteSameSize(const std::string& name) {
    std::FILE* f = std::fopen(name.c_str(), "r+b");
    std::fputs("XXXX", f);
    std::fclose(f);
}

}  // namespace

TEST(Reliability, SourceChangedWhileRead) {
    struct Case {
        const char* what;
        void (*change)(const std::string&);
        bool inPlace;
    } cases[] = {
        {"appended, in place", appendLine, true},
        {"truncated, in place", truncateToHalf, true},
        {"rewritten at the same size, in place", rewriteSameSize, true},
        {"appended, to a target", appendLine, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        const std::string source = (dir / "f.txt").string();
        writeFile(source, numberedLines(3000, 1));
        std::vector<std::string> args{source, "-q"};
        if (!c.inPlace) {
            args.push_back((dir / "t.spk").string());
            writeFile(dir / "t.spk", std::string("the old target\n"));
        }
        auto change = c.change;
        InProcessRun run = runInProcess(args, [change](std::FILE* stream, const std::string& name) {
            return std::make_unique<ChangingSource>(stream, name, change);
        });
        const std::string& output = run.output;
        EXPECT_EQ(run.status, 1) << output;
        EXPECT_NE(output.find(fatalLine("Source file \"" + source +
                                        "\" was changed by another program during the run")),
                  std::string::npos)
            << output;
        EXPECT_TRUE(temporaryFiles(dir.path()).empty());
        // The source stays as the other program left it.
        Bytes expected = toBytes(numberedLines(3000, 1));
        std::string copy = (dir / "expected").string();
        writeFile(copy, expected);
        c.change(copy);
        EXPECT_EQ(readFile(source), readFile(copy));
        if (!c.inPlace) {
            EXPECT_EQ(readFile(dir / "t.spk"), toBytes("the old target\n"));
        }
    }
}

// A lock held by another program (or another run) on the source or the replaced target ends
// the run at once; readers of one source do not stop each other.
TEST(Reliability, LockedFiles) {
    struct Case {
        const char* what;
        const char* locked;
        int lock;
        std::vector<std::string> args;
        const char* message;  // nullptr: the run completes
    } cases[] = {
        {"source being converted in place",
         "f.txt",
         LOCK_EX,
         {"f.txt"},
         "Source file \"f.txt\" is in use by another program"},
        {"source read by another, converted in place",
         "f.txt",
         LOCK_SH,
         {"f.txt"},
         "Source file \"f.txt\" is in use by another program"},
        {"source read by another, converted to a target",
         "f.txt",
         LOCK_SH,
         {"f.txt", "t.spk"},
         nullptr},
        {"target read by another",
         "t.spk",
         LOCK_SH,
         {"f.txt", "t.spk"},
         "Target file \"t.spk\" is in use by another program"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        writeFile(dir / "f.txt", kText);
        writeFile(dir / "t.spk", std::string("the old target\n"));
        int fd = open((dir / c.locked).c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(flock(fd, c.lock), 0);
        Snapshot before = snapshot(dir.path());
        RunResult r = runNarvo(c.args, dir.path());
        if (c.message != nullptr) {
            expectCleanFailure(r, c.message, dir.path(), before);
        } else {
            EXPECT_EQ(r.status, 0) << r.output;
            EXPECT_TRUE(looksLikeHostFile(readFile(dir / "t.spk")));
        }
        close(fd);
    }
}

// Two runs converting one file in place: the second ends at once and changes nothing, the
// first completes.
TEST(Reliability, TwoRunsInPlaceOnOneFile) {
    ScratchDir dir;
    const Bytes original = randomBytes(48u << 20, 5);
    writeFile(dir / "big.bin", original);
    pid_t first = startNarvo({"big.bin", "-n", "-q"}, dir.path());
    ASSERT_TRUE(awaitTemporaryFile(dir.path())) << "the first run made no temporary file";
    RunResult second = runNarvo({"big.bin", "-n"}, dir.path());
    EXPECT_EQ(second.status, 1) << second.output;
    EXPECT_NE(second.output.find(fatalLine("Source file \"big.bin\" is in use by another program")),
              std::string::npos)
        << second.output;
    int wstatus = 0;
    waitpid(first, &wstatus, 0);
    ASSERT_TRUE(WIFEXITED(wstatus));
    EXPECT_EQ(WEXITSTATUS(wstatus), 0);
    EXPECT_EQ(dir.names(), std::vector<std::string>{"big.bin"});
    EXPECT_EQ(decompressed(dir.path(), "big.bin"), original);
}

namespace {

// An access ACL in its extended attribute form: version 2, then (tag, permissions, id)
// entries in tag order, little-endian.
std::string aclAttribute(unsigned owner, unsigned namedUserId, unsigned namedUser, unsigned group,
                         unsigned mask, unsigned other) {
    std::string value;
    auto put16 = [&](unsigned v) { value += char(v & 0xFF), value += char(v >> 8 & 0xFF); };
    auto put32 = [&](unsigned v) { put16(v & 0xFFFF), put16(v >> 16); };
    auto entry = [&](unsigned tag, unsigned permissions, unsigned id) {
        put16(tag), put16(permissions), put32(id);
    };
    put32(2);
    entry(0x01, owner, 0xFFFFFFFF);
    entry(0x02, namedUser, namedUserId);
    entry(0x04, group, 0xFFFFFFFF);
    entry(0x10, mask, 0xFFFFFFFF);
    entry(0x20, other, 0xFFFFFFFF);
    return value;
}

std::string attribute(const fs::path& file, const char* name) {
    char value[256];
    ssize_t n = getxattr(file.c_str(), name, value, sizeof value);
    return n < 0 ? std::string("(none)") : std::string(value, static_cast<size_t>(n));
}

}  // namespace

// The new file carries the replaced file's extended attributes; an ACL that cannot be carried
// over fails the run, which keeps the old file.
TEST(Reliability, ExtendedAttributesAndAclCarriedOver) {
    // Mode 640 with a named user allowed to read and write: the mask shows as group rw-.
    const std::string acl = aclAttribute(6, kNobody, 6, 4, 6, 0);
    struct Case {
        const char* what;
        std::vector<std::string> shim;
        const char* message;  // nullptr: the run completes
    } cases[] = {
        {"copied", {}, nullptr},
        {"ACL refused by the file system",
         {"NARVO_SHIM_FSETXATTR_ERROR=system.posix_acl_access"},
         "Permissions Of Target File \"t.spk\" Cannot Be Kept"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        writeFile(dir / "a.txt", kText);
        writeFile(dir / "t.spk", std::string("the old target\n"));
        chmod((dir / "t.spk").c_str(), 0640);
        if (setxattr((dir / "t.spk").c_str(), "user.origin", "host", 4, 0) != 0 ||
            setxattr((dir / "t.spk").c_str(), "system.posix_acl_access", acl.data(), acl.size(),
                     0) != 0)
            GTEST_SKIP() << "the file system of " << dir.path()
                         << " takes no user attributes or ACLs";
        struct stat info {};
        ASSERT_EQ(stat((dir / "t.spk").c_str(), &info), 0);
        ASSERT_EQ(info.st_mode & 0777, 0660u) << "stat shows the mask as group bits";
        Snapshot before = snapshot(dir.path());
        RunResult r = runWithShim(c.shim, {"a.txt", "t.spk"}, dir.path());
        if (c.message != nullptr) {
            // The old target stays, with its ACL: never a file more open than before.
            expectCleanFailure(r, c.message, dir.path(), before);
        } else {
            EXPECT_EQ(r.status, 0) << r.output;
            EXPECT_TRUE(looksLikeHostFile(readFile(dir / "t.spk")));
        }
        ASSERT_EQ(stat((dir / "t.spk").c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0660u);
        EXPECT_EQ(attribute(dir / "t.spk", "user.origin"), "host");
        EXPECT_EQ(attribute(dir / "t.spk", "system.posix_acl_access"), acl);
    }
}

// A source that is called nul is converted in place like any other file; a target named nul
// in any letter case discards the output, whether or not a file of that name exists.
TEST(Reliability, FilesCalledNul) {
    const std::string decoded = "first line of the text\r\nsecond line\r\n \r\nlast line\r\n";
    for (const char* name : {"nul", "Nul", "NUL"}) {
        SCOPED_TRACE(name);
        ScratchDir dir;
        writeFile(dir / "a.txt", kText);
        RunResult r = runNarvo({"a.txt", name}, dir.path());
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_NE(r.output.find("Encoded 50 bytes into 1024 bytes."), std::string::npos)
            << r.output;
        EXPECT_EQ(dir.names(), std::vector<std::string>{"a.txt"});

        writeFile(dir / name, kText);
        r = runNarvo({name, "-q"}, dir.path());
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_TRUE(looksLikeHostFile(readFile(dir / name)));
        r = runNarvo({name, "=", "-q"}, dir.path());
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(readFile(dir / name), toBytes(decoded));
        r = runNarvo({"a.txt", name, "-q"}, dir.path());
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(readFile(dir / "a.txt"), toBytes(kText));
        EXPECT_EQ(readFile(dir / name), toBytes(decoded));
        std::vector<std::string> names{name, "a.txt"};
        std::sort(names.begin(), names.end());
        EXPECT_EQ(dir.names(), names);
    }
}

// Control characters of a name reach the terminal as '?'; the file is still the real one.
TEST(Reliability, ControlCharactersInNamesAreNotPrinted) {
    ScratchDir dir;
    const std::string name = "a\x1b]0;owned\x07\r.txt";
    writeFile(dir / name, kText);
    RunResult r = runNarvo({name}, dir.path());
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("Input from source file \"a?]0;owned??.txt\"."), std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("Output to target file \"a?]0;owned??.txt\"."), std::string::npos);
    EXPECT_TRUE(looksLikeHostFile(readFile(dir / name)));
    r = runNarvo({"missing\x1b[2J"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find(fatalLine("Source file \"missing?[2J\" does not exist")),
              std::string::npos)
        << r.output;
    for (char c : r.output)
        EXPECT_TRUE(c == '\r' || c == '\n' || static_cast<unsigned char>(c) >= 0x20);
}

// A shared directory holding files with the names of the coming seconds' temporary files.
TEST(Reliability, TemporaryNamesTakenByOtherFiles) {
    ScratchDir dir;
    writeFile(dir / "a.txt", kText);
    const unsigned long now = static_cast<unsigned long>(std::time(nullptr));
    for (unsigned long value = now - 10; value < now + 4190; ++value) {
        char name[32];
        std::snprintf(name, sizeof name, "%08lX.$$$", value & 0xFFFFFFFFul);
        writeFile(dir / name, std::string("someone else's\n"));
    }
    Snapshot before = snapshot(dir.path());
    RunResult r = runNarvo({"a.txt", "-q"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.output;
    Snapshot after = snapshot(dir.path());
    ASSERT_EQ(after.size(), before.size());
    for (const auto& [name, bytes] : before) {
        if (name != "a.txt") {
            EXPECT_EQ(after[name], bytes) << name;
        }
    }
    EXPECT_TRUE(looksLikeHostFile(after["a.txt"]));
}

namespace {

struct StracedCase {
    const char* what;
    std::vector<std::string> strace;
    std::string message;  // the fatal line's text
};

}  // namespace

// Owner, permission bits and attributes of the replaced file that cannot be read or set fail
// the run, naming what could not be kept; the old target stays as it was, with all of its
// metadata, and no attribute is ever written with a value that was not read.
TEST(Reliability, MetadataThatCannotBeKeptFailsTheRun) {
    if (std::string why = straceUnavailable(); !why.empty()) GTEST_SKIP() << why;
    if (geteuid() != 0) GTEST_SKIP() << "giving the target to another user needs root";
    const std::string attributes = "Extended Attributes Of Target File \"t.spk\" Cannot Be Kept";
    const StracedCase cases[] = {
        {"reading an attribute", {"-e", "inject=fgetxattr:error=EIO:when=1"}, attributes},
        {"listing the attributes", {"-e", "inject=flistxattr:error=EIO:when=1"}, attributes},
        {"setting an attribute", {"-e", "inject=fsetxattr:error=EIO:when=1"}, attributes},
        {"giving the file its owner",
         {"-e", "inject=fchown:error=EIO:when=1"},
         "Owner Of Target File \"t.spk\" Cannot Be Kept"},
        {"setting the permission bits",
         {"-e", "inject=fchmod:error=EIO:when=1"},
         "Permissions Of Target File \"t.spk\" Cannot Be Kept"},
    };
    for (const StracedCase& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        writeFile(dir / "a.txt", kText);
        writeFile(dir / "t.spk", std::string("the old target\n"));
        ASSERT_EQ(chown((dir / "t.spk").c_str(), kNobody, kNobody), 0);
        ASSERT_EQ(chmod((dir / "t.spk").c_str(), 0640), 0);
        if (setxattr((dir / "t.spk").c_str(), "user.origin", "host", 4, 0) != 0)
            GTEST_SKIP() << "the file system of " << dir.path() << " takes no user attributes";
        Snapshot before = snapshot(dir.path());
        expectCleanFailure(runUnderStrace(c.strace, {"a.txt", "t.spk"}, dir.path()), c.message,
                           dir.path(), before);
        struct stat info {};
        ASSERT_EQ(stat((dir / "t.spk").c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, kNobody);
        EXPECT_EQ(info.st_mode & 07777, 0640u);
        EXPECT_EQ(attribute(dir / "t.spk", "user.origin"), "host");
    }
}

// After the rename the new target is in place, but a failed sync of its directory means its
// name is not known to be on the disk: the run says so and fails.
TEST(Reliability, FailedDirectorySyncFailsTheRun) {
    if (std::string why = straceUnavailable(); !why.empty()) GTEST_SKIP() << why;
    ScratchDir dir;
    writeFile(dir / "a.txt", kText);
    // The first fsync is the temporary file's, the second the directory's.
    RunResult r =
        runUnderStrace({"-e", "inject=fsync:error=EIO:when=2"}, {"a.txt", "t.spk"}, dir.path());
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find(fatalLine("Error Writing Target File \"t.spk\"")), std::string::npos)
        << r.output;
    EXPECT_TRUE(looksLikeHostFile(readFile(dir / "t.spk")));
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"a.txt", "t.spk"}));
}

// A signal that comes once the target is replaced no longer stops the run: it is complete,
// and a script that retried a failed run in place would convert the file back.
TEST(Reliability, SignalAfterTheRenameDoesNotUndoTheSuccess) {
    if (std::string why = straceUnavailable(); !why.empty()) GTEST_SKIP() << why;
    for (const char* signal : {"INT", "TERM", "HUP"}) {
        SCOPED_TRACE(signal);
        ScratchDir dir;
        writeFile(dir / "a.txt", kText);
        RunResult r =
            runUnderStrace({"-e", std::string("inject=fsync:signal=") + signal + ":when=2"},
                           {"a.txt"}, dir.path());
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_NE(r.output.find("Encoded 50 bytes into 1024 bytes."), std::string::npos)
            << r.output;
        EXPECT_TRUE(looksLikeHostFile(readFile(dir / "a.txt")));
        EXPECT_EQ(dir.names(), std::vector<std::string>{"a.txt"});
    }
}

// A file with other hard links would split from them when replaced: refused, nothing changed.
TEST(Reliability, FilesWithOtherLinksAreRefused) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        const char* linked;
        const char* message;
    } cases[] = {
        {"a source converted in place", {"a.txt"}, "a.txt", "File \"a.txt\" has other links"},
        {"a target", {"a.txt", "t.spk"}, "t.spk", "File \"t.spk\" has other links"},
        {"a source converted in place with =",
         {"a.txt", "="},
         "a.txt",
         "File \"a.txt\" has other links"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        writeFile(dir / "a.txt", kText);
        writeFile(dir / "t.spk", std::string("the old target\n"));
        ASSERT_EQ(link((dir / c.linked).c_str(), (dir / "other").c_str()), 0);
        Snapshot before = snapshot(dir.path());
        expectCleanFailure(runNarvo(c.args, dir.path()), c.message, dir.path(), before);
    }
    // A source with links converted to another target is only read.
    ScratchDir dir;
    writeFile(dir / "a.txt", kText);
    ASSERT_EQ(link((dir / "a.txt").c_str(), (dir / "b.txt").c_str()), 0);
    RunResult r = runNarvo({"a.txt", "t.spk", "-q"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(looksLikeHostFile(readFile(dir / "t.spk")));
}

namespace {

// Sets or clears chattr flags; false when chattr is missing or the file system has no flags.
std::vector<std::string> namesIn(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

bool changeFlags(const fs::path& path, const char* flags) {
    const std::string chattr = findOnPath("chattr");
    return !chattr.empty() && runProgram(chattr, {flags, path.string()}, "/").status == 0;
}

}  // namespace

// A directory that takes new names but lets none go (append-only) would keep the temporary
// file, since the rename cannot remove it; an immutable one takes none. The run finds out
// before it writes anything. Where a temporary file still cannot be removed, the run names it.
TEST(Reliability, AppendOnlyAndImmutableDirectories) {
    if (findOnPath("chattr").empty()) GTEST_SKIP() << notInstalled("chattr");
    if (geteuid() != 0) GTEST_SKIP() << "chattr +a needs root";
    for (const char* flag : {"+a", "+i"}) {
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"a.txt", "d/t.spk"}, {"d/b.txt"}}) {
            SCOPED_TRACE(std::string(flag) + " " + args.back());
            ScratchDir dir;
            writeFile(dir / "a.txt", kText);
            fs::create_directory(dir / "d");
            writeFile(dir / "d/b.txt", kText);
            if (!changeFlags(dir / "d", flag))
                GTEST_SKIP() << "the file system of " << dir.path() << " has no " << flag;
            Snapshot before = snapshot(dir / "d");
            RunResult r = runNarvo(args, dir.path());
            const std::vector<std::string> names = namesIn(dir / "d");
            changeFlags(dir / "d", flag[1] == 'a' ? "-a" : "-i");
            EXPECT_EQ(r.status, 1) << r.output;
            EXPECT_NE(r.output.find(fatalLine("Directory of target file \"" + args.back() +
                                              "\" is append-only or immutable")),
                      std::string::npos)
                << r.output;
            EXPECT_EQ(names, std::vector<std::string>{"b.txt"});
            EXPECT_TRUE(snapshot(dir / "d") == before);
        }
    }
    // The rename and the removal refused as in such a directory made so meanwhile.
    if (std::string why = straceUnavailable(); !why.empty()) GTEST_SKIP() << why;
    ScratchDir dir;
    writeFile(dir / "a.txt", kText);
    fs::create_directory(dir / "d");
    RunResult r = runUnderStrace({"-e", "inject=rename,renameat,renameat2:error=EPERM", "-e",
                                  "inject=unlink,unlinkat:error=EPERM"},
                                 {"a.txt", "d/t.spk"}, dir.path());
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find(fatalLine("Error Writing Target File \"d/t.spk\"")), std::string::npos)
        << r.output;
    const std::vector<std::string> left = temporaryFiles(dir / "d");
    ASSERT_EQ(left.size(), 1u);
    EXPECT_NE(r.output.find("Temporary file \"d/" + left[0] + "\" could not be removed"),
              std::string::npos)
        << r.output;
}

// A pipe exchanged with the source while the run checks it: every check is made on the one
// descriptor, opened without waiting for a writer, so no run blocks, -x included.
TEST(Reliability, PipeExchangedWithTheSourceNeverBlocks) {
    if (std::string why = anotherUserUnavailable(); !why.empty()) GTEST_SKIP() << why;
    ScratchDir dir;
    chmod(dir.path().c_str(), 0755);
    fs::create_directory(dir / "d");
    writeFile(dir / "d/a.txt", kText);
    ASSERT_EQ(mkfifo((dir / "d/pipe").c_str(), 0644), 0);
    for (const char* name : {"d", "d/a.txt", "d/pipe"}) giveTo(dir / name, kAnotherUser);
    Swapper swapper(dir / "d/a.txt", dir / "d/pipe", kAnotherUser);
    ASSERT_TRUE(swapper.running()) << "renameat2(RENAME_EXCHANGE) is refused here";
    for (int run = 0; run < 20; ++run) {
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"d/a.txt", "t.spk", "-q"}, {"-x", "d/a.txt"}}) {
            SCOPED_TRACE(args[0] + " run " + std::to_string(run));
            RunResult r = runWithTimeout(args, dir.path());
            ASSERT_NE(r.status, 128 + SIGKILL) << "the run blocked";
            ASSERT_TRUE(r.status == 0 || r.status == 1) << r.output;
        }
    }
}

// C1 control characters (0x9B is CSI and 0x9D OSC on many terminals), raw or written in
// UTF-8, are shown as '?' like the C0 controls, in every line that shows a name; other UTF-8
// characters, whose bytes may lie in the same range, stay as they are.
TEST(Reliability, C1ControlCharactersInNamesAreNotPrinted) {
    struct Case {
        std::string name;
        std::string shown;
    } cases[] = {
        {"a\x9b"
         "2J\x9d"
         "0;x.txt",
         "a?2J?0;x.txt"},
        {"a\xc2\x9b"
         "2J\xc2\x9d"
         "0;x\xc2\x80\xc2\x9f.txt",
         "a?2J?0;x??.txt"},
        {"caf\xc3\xa9 \xe2\x82\xac \xe2\x80\x9c.txt", "caf\xc3\xa9 \xe2\x82\xac \xe2\x80\x9c.txt"},
        {"a\xe2\x9b.txt", "a\xe2?.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        ScratchDir dir;
        writeFile(dir / c.name, kText);
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{c.name, "t"}, {"-s", c.name}, {"-x", c.name}}) {
            RunResult r = runNarvo(args, dir.path());
            EXPECT_NE(r.output.find("Input from source file \"" + c.shown + "\"."),
                      std::string::npos)
                << r.output;
            if (c.shown != c.name) {
                EXPECT_EQ(r.output.find(c.name), std::string::npos) << r.output;
            }
        }
        RunResult r = runNarvo({"missing" + c.name}, dir.path());
        EXPECT_NE(r.output.find(fatalLine("Source file \"missing" + c.shown + "\" does not exist")),
                  std::string::npos)
            << r.output;
    }
}

// A run whose product is its printed text (-s without a target) fails when standard output
// cannot be written; a run that wrote its target completed all the same.
TEST(Reliability, StandardOutputThatCannotBeWritten) {
    ScratchDir dir;
    writeFile(dir / "p.txt", kText);
    auto toFull = [&](const std::vector<std::string>& args) {
        std::vector<std::string> shellArgs{"-c", "exec \"$0\" \"$@\" >/dev/full", NARVO_BINARY};
        shellArgs.insert(shellArgs.end(), args.begin(), args.end());
        return runProgram("/bin/sh", shellArgs, dir.path());
    };
    EXPECT_EQ(toFull({"-s", "p.txt"}).status, 1);
    EXPECT_EQ(toFull({"p.txt", "t.spk"}).status, 0);
    EXPECT_TRUE(looksLikeHostFile(readFile(dir / "t.spk")));
    EXPECT_EQ(toFull({"-s", "t.spk", "back.txt"}).status, 0);
    EXPECT_EQ(readFile(dir / "back.txt"),
              toBytes("first line of the text\r\nsecond line\r\n \r\nlast line\r\n"));
}

// Only a lock held by someone else means "in use"; a lock that fails for another reason gets a
// message of its own, and a file system without locks lets the run go on unlocked.
TEST(Reliability, LocksThatFailForOtherReasons) {
    if (std::string why = straceUnavailable(); !why.empty()) GTEST_SKIP() << why;
    const StracedCase cases[] = {
        {"source, disk error",
         {"-e", "inject=flock:error=EIO:when=1"},
         "Source file \"a.txt\" cannot be locked"},
        {"target, disk error",
         {"-e", "inject=flock:error=EIO:when=2"},
         "Target file \"t.spk\" cannot be locked"},
        {"source, no locks on the file system", {"-e", "inject=flock:error=ENOLCK:when=1"}, ""},
        {"target, no locks on the file system", {"-e", "inject=flock:error=EOPNOTSUPP:when=2"}, ""},
    };
    for (const StracedCase& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        writeFile(dir / "a.txt", kText);
        writeFile(dir / "t.spk", std::string("the old target\n"));
        Snapshot before = snapshot(dir.path());
        RunResult r = runUnderStrace(c.strace, {"a.txt", "t.spk"}, dir.path());
        if (c.message.empty()) {
            EXPECT_EQ(r.status, 0) << r.output;
            EXPECT_TRUE(looksLikeHostFile(readFile(dir / "t.spk")));
        } else {
            expectCleanFailure(r, c.message, dir.path(), before);
        }
    }
}
