// The fallback when the access ACL of a replaced file cannot be carried over: the new file
// gets the old mode with the owning group's effective permissions, which POSIX ACLs define as
// the owning-group entry limited by the mask. So a mask that restricts the group restricts it
// in the fallback too, and an ACL without an owning-group entry (no file system stores one;
// the fault library makes the read return it) leaves the group nothing.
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

// The permission bits an ACL gives: owner and others from their entries, the owning group
// its entry limited by the mask (all of it without a mask), nothing without the entry.
unsigned expectedMode(const std::vector<AclEntry>& entries) {
    unsigned owner = 0, group = 0, mask = 7, other = 0;
    bool haveGroup = false;
    for (const AclEntry& e : entries) {
        if (e.tag == kUserObject) owner = e.permissions;
        if (e.tag == kGroupObject) group = e.permissions, haveGroup = true;
        if (e.tag == kMask) mask = e.permissions;
        if (e.tag == kOther) other = e.permissions;
    }
    return owner << 6 | (haveGroup ? group & mask : 0) << 3 | other;
}

TEST(AclFallback, TheNewFileGetsTheOwningGroupsEffectivePermissions) {
    struct Case {
        const char* what;
        std::vector<AclEntry> stored;  // the ACL on the replaced file
        std::vector<AclEntry> read;    // what the run reads of it, when not the same
    };
    const std::vector<AclEntry> restricting{{kUserObject, 6, 0},
                                            {kUser, 6, kNobody},
                                            {kGroupObject, 7, 0},
                                            {kMask, 4, 0},
                                            {kOther, 0, 0}};
    const std::vector<AclEntry> wideMask{{kUserObject, 6, 0},
                                         {kUser, 7, kNobody},
                                         {kGroupObject, 4, 0},
                                         {kMask, 7, 0},
                                         {kOther, 4, 0}};
    const std::vector<AclEntry> noGroup{
        {kUserObject, 6, 0}, {kUser, 6, kNobody}, {kMask, 6, 0}, {kOther, 0, 0}};
    const Case cases[] = {
        {"group rwx, mask r--", restricting, {}},
        {"group r--, mask rwx", wideMask, {}},
        {"no owning-group entry", restricting, noGroup},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        writeFile(dir / "a.txt", std::string("some text\r\n"));
        writeFile(dir / "t.spk", std::string("the old target\n"));
        const std::string stored = aclValue(c.stored);
        if (setxattr((dir / "t.spk").c_str(), "system.posix_acl_access", stored.data(),
                     stored.size(), 0) != 0)
            GTEST_SKIP() << "the file system of " << dir.path() << " takes no ACLs";
        std::vector<std::string> shim{"NARVO_SHIM_FSETXATTR_ERROR=system.posix_acl_access"};
        if (!c.read.empty())
            shim.push_back("NARVO_SHIM_FGETXATTR_VALUE=system.posix_acl_access:" +
                           hex(aclValue(c.read)));
        const RunResult r = runWithShim(shim, {"a.txt", "t.spk", "-q"}, dir.path());
        ASSERT_EQ(r.status, 0) << r.output;
        struct stat info {};
        ASSERT_EQ(stat((dir / "t.spk").c_str(), &info), 0);
        EXPECT_EQ(readFile(dir / "t.spk")[0], 5) << "not the result";
        const std::vector<AclEntry>& seen = c.read.empty() ? c.stored : c.read;
        EXPECT_EQ(info.st_mode & 0777, expectedMode(seen))
            << std::oct << (info.st_mode & 0777) << " for " << expectedMode(seen);
        char value[64];
        EXPECT_LT(getxattr((dir / "t.spk").c_str(), "system.posix_acl_access", value, sizeof value),
                  0)
            << "the ACL went over after all";
    }
}

}  // namespace
}  // namespace narvo::test
