# Destination paths where another user may write, as a root caller meets them, and what a
# replaced file keeps: another user's links in sticky shared directories (at the end of the
# name and on the way to it), links and directories exchanged by that user while the package
# writes, the owner rule of a caller without the right to give files away, ACLs and extended
# attributes (never capabilities or trust attributes), and files with other hard links. Root's
# files outside the shared places must never change, and the program's messages are the ones
# raised.
import errno
import os
import shutil
import stat
import subprocess
import sys
import tempfile
from pathlib import Path

import pytest

import narvo
from conftest import NOBODY, WRITER_IDS, WRITERS, need_tool, short_text

ROOTS_FILE = b"a file of root's\n"
USERS_FILE = b"the user's file\n"


def link_message(target):
    return f"Target file \"{target}\" is another user's symbolic link in a shared directory"


def leftovers(top):
    """Temporary files anywhere below top (links not followed)."""
    return sorted(os.path.join(d, n) for d, _, names in os.walk(top) for n in names
                  if n.endswith(".$$$"))


def plant_link(to, link, owner):
    os.symlink(to, link)
    os.lchown(link, owner, owner)


class Playground:
    """A scratch directory of root's under /tmp that everyone may enter, holding root's
    directory rootdir with victim and victim.spk, the source src.txt, the sticky shared
    directory S (root's, world-writable) and the caller's current directory."""

    def __init__(self, top):
        self.top = top
        (top / "rootdir").mkdir()
        (top / "rootdir" / "victim").write_bytes(ROOTS_FILE)
        (top / "rootdir" / "victim.spk").write_bytes(ROOTS_FILE)
        (top / "src.txt").write_bytes(short_text())
        (top / "S").mkdir()
        os.chmod(top / "S", 0o1777)

    def roots_files_unchanged(self):
        rootdir = self.top / "rootdir"
        return (sorted(os.listdir(rootdir)) == ["victim", "victim.spk"]
                and (rootdir / "victim").read_bytes() == ROOTS_FILE
                and (rootdir / "victim.spk").read_bytes() == ROOTS_FILE
                and leftovers(self.top) == [])


@pytest.fixture
def place(monkeypatch):
    if os.geteuid() != 0:
        pytest.skip("acting as another user needs root")
    top = Path(tempfile.mkdtemp(prefix="narvo-shared-", dir="/tmp"))
    os.chmod(top, 0o755)
    monkeypatch.chdir(top)
    try:
        yield Playground(top)
    finally:
        shutil.rmtree(top)


# ---- another user's links under the shared-directory rule

# (what, the target named, refused, the file written where the target is followed)
LINK_CASES = [
    ("the user's link as the name", "S/lnk", True, None),
    ("the user's link to no file yet", "S/none", True, None),
    ("the user's link as a directory on the way", "S/d/victim.spk", True, None),
    ("the user's link as a directory, named with a trailing ..", "S/d/../rootdir/victim", True,
     None),
    ("root's link to a name through the user's link", "R/lnk", True, None),
    ("root's own link in the shared directory", "S/mine/new.spk", False, "rootdir/new.spk"),
    ("the link of the shared directory's owner", "T/lnk", False, "rootdir/victim"),
]


@pytest.mark.parametrize("writer", WRITERS, ids=WRITER_IDS)
@pytest.mark.parametrize("_,target,refused,written", LINK_CASES, ids=[c[0] for c in LINK_CASES])
def test_another_users_link_in_a_shared_directory_is_refused(place, program, writer, _, target,
                                                             refused, written):
    top = place.top
    plant_link(str(top / "rootdir/victim"), top / "S/lnk", NOBODY)
    plant_link(str(top / "rootdir/new"), top / "S/none", NOBODY)
    plant_link(str(top / "rootdir"), top / "S/d", NOBODY)
    plant_link(str(top / "rootdir"), top / "S/mine", 0)
    (top / "R").mkdir()
    plant_link(str(top / "S/d/victim.spk"), top / "R/lnk", 0)
    # A sticky world-writable directory of the other user's: its owner's links are followed.
    (top / "T").mkdir()
    os.chown(top / "T", NOBODY, NOBODY)
    os.chmod(top / "T", 0o1777)
    plant_link(str(top / "rootdir/victim"), top / "T/lnk", NOBODY)
    if not refused:
        writer("src.txt", target)
        assert (top / written).read_bytes() == narvo.compress(short_text())
        assert leftovers(top) == []
        return
    with pytest.raises(narvo.Error) as raised:
        writer("src.txt", target)
    assert str(raised.value) == link_message(target)
    assert place.roots_files_unchanged()
    # The program refuses the same target with the same words.
    assert program(top, "-q", "src.txt", target) == (1, link_message(target))
    assert place.roots_files_unchanged()


# ---- names exchanged by the other user while the package writes

SWAPPER = r"""
import ctypes, os, sys, time
libc = ctypes.CDLL(None, use_errno=True)
libc.prctl(1, 9)  # PR_SET_PDEATHSIG, SIGKILL: gone with the test
if os.getppid() != int(sys.argv[3]):
    sys.exit(1)
a, b = os.fsencode(sys.argv[1]), os.fsencode(sys.argv[2])
def exchange():
    return libc.renameat2(-100, a, -100, b, 2) == 0  # AT_FDCWD, RENAME_EXCHANGE
ok = exchange()
print("ready" if ok else "refused: " + os.strerror(ctypes.get_errno()), flush=True)
end = time.monotonic() + 600
while ok and time.monotonic() < end:
    for _ in range(1000):
        exchange()
"""


class Swapper:
    """Exchanges the names a and b of one directory as the other user, over and over, from its
    start until it is stopped. Both names must exist and belong to that user."""

    def __init__(self, a, b):
        self.process = subprocess.Popen(
            [sys.executable, "-c", SWAPPER, str(a), str(b), str(os.getpid())],
            user=NOBODY, group=NOBODY, extra_groups=[], stdout=subprocess.PIPE, cwd="/")
        self.answer = self.process.stdout.readline().decode().strip()

    def stop(self):
        self.process.kill()
        self.process.wait()
        self.process.stdout.close()


def give_file(path, data, owner):
    path.write_bytes(data)
    os.chown(path, owner, owner)


def write_while_exchanged(place, a, b, writer, target, put_back=lambda: None):
    """Writes src.txt to target 300 times while the other user exchanges a and b: each write
    either succeeds or is refused for the link, and root's files never change."""
    swapper = Swapper(a, b)
    try:
        assert swapper.answer == "ready", swapper.answer
        for run in range(300):
            put_back()
            try:
                writer("src.txt", target)
            except narvo.Error as error:
                assert str(error) == link_message(target), f"run {run}"
            assert place.roots_files_unchanged(), f"run {run}"
    finally:
        swapper.stop()


def user_file_and_link(a, b):
    """a and b are the other user's, one a regular file and the other a link."""
    kinds = sorted((stat.S_ISLNK(info.st_mode), info.st_uid) for info in map(os.lstat, (a, b)))
    return kinds == [(False, NOBODY), (True, NOBODY)]


@pytest.mark.parametrize("writer", WRITERS, ids=WRITER_IDS)
def test_a_link_exchanged_with_the_target_never_leads_out_of_the_shared_directory(place, writer):
    top = place.top
    # The user's own file S/t.spk and its link S/lnk to root's file swap places all the time:
    # whichever the package meets it decides once, a link there is refused, a file replaced.
    give_file(top / "S/t.spk", USERS_FILE, NOBODY)
    plant_link(str(top / "rootdir/victim"), top / "S/lnk", NOBODY)

    def put_back():
        # A write replaced one of the names (the link too, where it met the file there and
        # renamed when the link was): both are made again.
        if not user_file_and_link(top / "S/t.spk", top / "S/lnk"):
            os.unlink(top / "S/t.spk")
            os.unlink(top / "S/lnk")
            give_file(top / "S/t.spk", USERS_FILE, NOBODY)
            plant_link(str(top / "rootdir/victim"), top / "S/lnk", NOBODY)

    write_while_exchanged(place, top / "S/t.spk", top / "S/lnk", writer, "S/t.spk", put_back)


@pytest.mark.parametrize("writer", WRITERS, ids=WRITER_IDS)
def test_a_directory_exchanged_with_a_link_never_leads_out_of_the_shared_directory(place, writer):
    top = place.top
    # The user's directory S/d (with its file victim.spk) and its link S/dl to root's directory
    # swap places while root writes S/d/victim.spk again and again.
    (top / "S/d").mkdir()
    give_file(top / "S/d/victim.spk", USERS_FILE, NOBODY)
    os.chown(top / "S/d", NOBODY, NOBODY)
    plant_link(str(top / "rootdir"), top / "S/dl", NOBODY)
    write_while_exchanged(place, top / "S/d", top / "S/dl", writer, "S/d/victim.spk")


# ---- the owner of a caller that may not give files away

# (what, the replaced file's group and permission bits, whether an ACL lets the user write it,
# the new file's permission bits, its ACL's entry for the owning group): the old group where
# the caller may give it, else no group rights at all, also through the ACL (whose mask then
# stands in the group bits). The user may open each old file for update, as it must.
OWNER_CASES = [
    ("group kept", NOBODY, 0o664, False, 0o664, None),
    ("group not allowed", 0, 0o666, False, 0o606, None),
    ("group not allowed, with an ACL", 0, 0o664, True, 0o664, "group::---"),
]


@pytest.mark.parametrize("_,group,old_mode,acl,mode,group_entry", OWNER_CASES,
                         ids=[c[0] for c in OWNER_CASES])
def test_a_caller_without_the_right_to_give_files_away_keeps_them(place, program, _, group,
                                                                  old_mode, acl, mode,
                                                                  group_entry):
    top = place.top
    # The other user's directory, holding files of root's that the user may replace: one for
    # the package, one for the program.
    (top / "U").mkdir()
    os.chown(top / "U", NOBODY, NOBODY)
    for name in ("out", "by-program"):
        (top / "U" / name).write_bytes(b"old")
        os.chown(top / "U" / name, 0, group)
        os.chmod(top / "U" / name, old_mode)
        if acl:
            need_tool("setfacl")
            need_tool("getfacl")
            run_tool("setfacl", "-m", "u:65534:rw-", str(top / "U" / name))
    done = subprocess.run(
        [sys.executable, "-c", "import narvo, sys; narvo.compress_file(sys.argv[1], sys.argv[2])",
         str(top / "src.txt"), str(top / "U/out")],
        user=NOBODY, group=NOBODY, extra_groups=[], cwd="/", stdout=subprocess.PIPE,
        stderr=subprocess.STDOUT, check=False)
    assert done.returncode == 0, done.stdout.decode()
    assert program(top, "-q", "src.txt", "U/by-program", user=NOBODY) == (0, None)
    for name in ("out", "by-program"):
        info = os.stat(top / "U" / name)
        assert (info.st_uid, info.st_gid, stat.S_IMODE(info.st_mode)) == (NOBODY, NOBODY, mode)
        assert (top / "U" / name).read_bytes() == narvo.compress(short_text())
        if group_entry is not None:
            listing = subprocess.run(["getfacl", "-n", "-p", str(top / "U" / name)], check=True,
                                     stdout=subprocess.PIPE).stdout.decode().splitlines()
            assert group_entry in listing and "user:65534:rw-" in listing


# ---- ACLs and extended attributes

def attribute(path, name):
    try:
        return os.getxattr(path, name, follow_symlinks=False)
    except OSError as error:
        if error.errno == errno.ENODATA:
            return None
        raise


def run_tool(*args):
    subprocess.run(args, check=True, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)


@pytest.mark.parametrize("writer", WRITERS, ids=WRITER_IDS)
def test_the_acl_and_attributes_are_kept_but_no_privilege(tmp_path, writer):
    need_tool("setfacl")
    need_tool("setfattr")
    need_tool("getfacl")
    root = os.geteuid() == 0
    if root:
        need_tool("setcap")
    (tmp_path / "in").write_bytes(short_text())
    out = tmp_path / "out"
    out.write_bytes(b"old")
    os.chmod(out, 0o640)
    run_tool("setfacl", "-m", "u:65534:rw-", str(out))
    run_tool("setfattr", "-n", "user.origin", "-v", "the host's report", str(out))
    if root:
        run_tool("setcap", "cap_net_raw+ep", str(out))
        run_tool("setfattr", "-n", "trusted.origin", "-v", "vouched", str(out))
        assert attribute(out, "security.capability") is not None
    acl = attribute(out, "system.posix_acl_access")
    mode = stat.S_IMODE(os.stat(out).st_mode)
    writer(tmp_path / "in", out)
    assert out.read_bytes() == narvo.compress(short_text())
    assert attribute(out, "system.posix_acl_access") == acl
    listing = subprocess.run(["getfacl", "-n", "-p", str(out)], check=True,
                             stdout=subprocess.PIPE).stdout.decode()
    assert "user:65534:rw-" in listing.splitlines()
    assert attribute(out, "user.origin") == b"the host's report"
    assert stat.S_IMODE(os.stat(out).st_mode) == mode
    assert attribute(out, "security.capability") is None
    assert attribute(out, "trusted.origin") is None


def _failing(*_, **__):
    raise OSError(errno.EIO, "I/O error")


def _failing_for(name):
    real = os.getxattr

    def getxattr(path, attribute_name, *args, **kwargs):
        if attribute_name == name:
            raise OSError(errno.EIO, "I/O error")
        return real(path, attribute_name, *args, **kwargs)
    return getxattr


def _unsupported(*_, **__):
    raise OSError(errno.ENOTSUP, "Operation not supported")


# (what, the attributes of the old file, the function of os replaced, the message or None
# when the call succeeds)
ATTRIBUTE_FAILURES = [
    ("a user attribute cannot be set", ["user.origin"], lambda: {"setxattr": _failing},
     r'^Extended Attributes Of Target File ".*out" Cannot Be Kept$'),
    ("the ACL cannot be set", ["acl"], lambda: {"setxattr": _failing},
     r'^Permissions Of Target File ".*out" Cannot Be Kept$'),
    ("the attributes cannot be listed", ["user.origin"], lambda: {"listxattr": _failing},
     r'^Extended Attributes Of Target File ".*out" Cannot Be Kept$'),
    ("a user attribute cannot be read", ["user.origin"],
     lambda: {"getxattr": _failing_for("user.origin")},
     r'^Extended Attributes Of Target File ".*out" Cannot Be Kept$'),
    ("a file system without attributes", [], lambda: {"listxattr": _unsupported}, None),
]


@pytest.mark.parametrize("writer", WRITERS, ids=WRITER_IDS)
@pytest.mark.parametrize("_,attributes,replaced,message", ATTRIBUTE_FAILURES,
                         ids=[f[0] for f in ATTRIBUTE_FAILURES])
def test_an_attribute_that_cannot_be_kept_keeps_the_old_file(tmp_path, monkeypatch, writer, _,
                                                            attributes, replaced, message):
    need_tool("setfacl")
    need_tool("setfattr")
    (tmp_path / "in").write_bytes(short_text())
    out = tmp_path / "out"
    out.write_bytes(b"old")
    if "acl" in attributes:
        run_tool("setfacl", "-m", "u:65534:r--", str(out))
    if "user.origin" in attributes:
        run_tool("setfattr", "-n", "user.origin", "-v", "the host's report", str(out))
    before = {name: attribute(out, name) for name in ("system.posix_acl_access", "user.origin")}
    for name, function in replaced().items():
        monkeypatch.setattr(os, name, function)
    if message is None:
        writer(tmp_path / "in", out)
        monkeypatch.undo()
        assert out.read_bytes() == narvo.compress(short_text())
        return
    with pytest.raises(narvo.Error, match=message):
        writer(tmp_path / "in", out)
    monkeypatch.undo()
    assert out.read_bytes() == b"old"
    assert {name: attribute(out, name) for name in before} == before
    assert leftovers(tmp_path) == []


# ---- other hard links and links that lead nowhere

@pytest.mark.parametrize("writer", WRITERS, ids=WRITER_IDS)
def test_a_destination_with_other_hard_links_is_refused(tmp_path, program, writer):
    (tmp_path / "in").write_bytes(short_text())
    (tmp_path / "out").write_bytes(b"old")
    os.link(tmp_path / "out", tmp_path / "other")
    with pytest.raises(narvo.Error) as raised:
        writer(tmp_path / "in", tmp_path / "out")
    assert str(raised.value) == f'File "{tmp_path / "out"}" has other links'
    assert program(tmp_path, "-q", "in", "out") == (1, 'File "out" has other links')
    assert (tmp_path / "out").read_bytes() == b"old"
    assert os.stat(tmp_path / "out").st_nlink == 2
    assert leftovers(tmp_path) == []


@pytest.mark.parametrize("writer", WRITERS, ids=WRITER_IDS)
def test_a_link_that_leads_nowhere_is_replaced_itself(tmp_path, program, writer):
    (tmp_path / "in").write_bytes(short_text())
    os.symlink("missing", tmp_path / "link")
    writer(tmp_path / "in", tmp_path / "link")
    assert not os.path.islink(tmp_path / "link")
    assert (tmp_path / "link").read_bytes() == narvo.compress(short_text())
    assert not os.path.lexists(tmp_path / "missing")
    # As the program does.
    os.symlink("missing", tmp_path / "by-program")
    assert program(tmp_path, "-q", "in", "by-program") == (0, None)
    assert not os.path.islink(tmp_path / "by-program")
    assert not os.path.lexists(tmp_path / "missing")


def test_exclusive_creation_refuses_a_link_that_leads_nowhere(tmp_path):
    os.symlink("missing", tmp_path / "link")
    with pytest.raises(FileExistsError):
        narvo.open(tmp_path / "link", "xb")
    assert os.readlink(tmp_path / "link") == "missing"
    assert not os.path.lexists(tmp_path / "missing")
    assert leftovers(tmp_path) == []
