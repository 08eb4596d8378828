// The access ACL of a replaced file on the new file: carried over as it is, or, where the new
// file cannot have the old file's group, without the owning-group entry's rights, which would
// otherwise pass to another group; one that cannot go over at all ends the run.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cstdio>
#include <string>
#include <vector>

#include "fault_support.h"
#include "test_support.h"

namespace narvo::test {
namespace {

constexpr unsigned kUserObject = 0x01, kUser = 0x02, kGroupObject = 0x04, kMask = 0x10,
                   kOther = 0x20;
constexpr unsigned kNobody = 65534;

struct AclEntry {
    unsigned tag, permissions, id;
};

// The extended attribute form: version 2, then little-endian (tag, permissions, id) entries.
std::string aclValue(const std::vector<AclEntry>& entries) {
    std::string value;
    auto put16 = [&](unsigned v) { value += char(v & 0xFF), value += char(v >> 8 & 0xFF); };
    auto put32 = [&](unsigned v) { put16(v & 0xFFFF), put16(v >> 16); };
    put32(2);
    for (const AclEntry& e : entries) {
        put16(e.tag);
        put16(e.permissions);
        put32(e.tag == kUser ? e.id : 0xFFFFFFFF);
    }
    return value;
}

std::string hex(const std::string& bytes) {
    std::string text;
    char two[3];
    for (unsigned char c : bytes) {
        std::snprintf(two, sizeof two, "%02x", c);
        text += two;
    }
    return text;
}

// The old ACL with no rights for the owning group: what a new file whose group is another
// one may carry.
std::vector<AclEntry> withoutGroupRights(std::vector<AclEntry> entries) {
    for (AclEntry& e : entries)
        if (e.tag == kGroupObject) e.permissions = 0;
    return entries;
}

std::string attribute(const fs::path& file, const char* name) {
    char value[256];
    ssize_t n = getxattr(file.c_str(), name, value, sizeof value);
    return n < 0 ? std::string("(none)") : std::string(value, static_cast<size_t>(n));
}

// The owning group rwx, limited by a mask r--, beside a named user.
const std::vector<AclEntry> kRestrictingMask{
    {kUserObject, 6, 0}, {kUser, 6, kNobody}, {kGroupObject, 7, 0}, {kMask, 4, 0}, {kOther, 0, 0}};

// The replaced file's ACL goes over as it is where the new file keeps the old group; where
// it cannot (a caller who owns the file but is not in its group), the owning-group entry is
// not given to the caller's group: with a mask that restricts the old group, the new group
// gets neither the entry nor the mask's share of it.
TEST(AclFallback, TheOwningGroupsRightsStayWithTheOwningGroup) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give the file to another user";
    struct Case {
        const char* what;
        uid_t runAs;
        std::vector<AclEntry> expected;
    };
    const Case cases[] = {
        {"the group kept", kSameUser, kRestrictingMask},
        {"the group not kept", kNobody, withoutGroupRights(kRestrictingMask)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        ::chmod(dir.path().c_str(), 0755);
        const fs::path work = dir / "work";
        fs::create_directory(work);
        writeFile(work / "a.txt", std::string("some text\r\n"));
        writeFile(work / "t.spk", std::string("the old target\n"));
        // Owned by the user who runs, in a group it is not a member of.
        ASSERT_EQ(::chown(work.c_str(), kNobody, 0), 0);
        ASSERT_EQ(::chown((work / "a.txt").c_str(), kNobody, 0), 0);
        ASSERT_EQ(::chown((work / "t.spk").c_str(), kNobody, 0), 0);
        const std::string stored = aclValue(kRestrictingMask);
        if (setxattr((work / "t.spk").c_str(), "system.posix_acl_access", stored.data(),
                     stored.size(), 0) != 0)
            GTEST_SKIP() << "the file system of " << dir.path() << " takes no ACLs";
        const RunResult r = runNarvo({"a.txt", "t.spk", "-q"}, work, c.runAs);
        if (r.status == 127 && r.output.empty()) GTEST_SKIP() << "cannot run as another user";
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(readFile(work / "t.spk")[0], 5) << "not the result";
        EXPECT_EQ(attribute(work / "t.spk", "system.posix_acl_access"), aclValue(c.expected));
        struct stat info {};
        ASSERT_EQ(stat((work / "t.spk").c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, kNobody);
        // The mode shows the mask as group bits; others keep what they had.
        EXPECT_EQ(info.st_mode & 0707, 0600u);
    }
}

// An ACL that cannot be carried over ends the run before anything is replaced: refused by the
// file system, or read as one without an owning-group entry (no file system stores one; the
// fault library makes the read return it), which no file system takes.
TEST(AclFallback, AnAclThatCannotGoOverEndsTheRun) {
    const std::vector<AclEntry> noGroup{
        {kUserObject, 6, 0}, {kUser, 6, kNobody}, {kMask, 6, 0}, {kOther, 0, 0}};
    const std::vector<std::vector<std::string>> faults{
        {"NARVO_SHIM_FSETXATTR_ERROR=system.posix_acl_access"},
        {"NARVO_SHIM_FGETXATTR_VALUE=system.posix_acl_access:" + hex(aclValue(noGroup))},
    };
    for (const auto& shim : faults) {
        SCOPED_TRACE(shim.front());
        ScratchDir dir;
        writeFile(dir / "a.txt", std::string("some text\r\n"));
        writeFile(dir / "t.spk", std::string("the old target\n"));
        const std::string stored = aclValue(kRestrictingMask);
        if (setxattr((dir / "t.spk").c_str(), "system.posix_acl_access", stored.data(),
                     stored.size(), 0) != 0)
            GTEST_SKIP() << "the file system of " << dir.path() << " takes no ACLs";
        const Snapshot before = snapshot(dir.path());
        expectCleanFailure(runWithShim(shim, {"a.txt", "t.spk", "-q"}, dir.path()),
                           "Permissions Of Target File \"t.spk\" Cannot Be Kept", dir.path(),
                           before);
        EXPECT_EQ(attribute(dir / "t.spk", "system.posix_acl_access"), stored);
    }
}

}  // namespace
}  // namespace narvo::test
