# The program's checks on the file a destination path replaces and on its directory, as the
# package must make them: a file without any write permission bit, or one that cannot be opened
# for update, is read-only (also for root); a file another program holds locked is in use, and
# the package holds its own lock until the new file is in place; a directory that is
# append-only or immutable is refused before anything is made in it; a directory that may be
# searched but not read is written all the same, without its sync. The program is run on every
# case as well and must answer alike.
import errno
import fcntl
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

OLD = b"the old target\n"


def read_only(target):
    return f'Target file "{target}" is read-only'


def in_use(target):
    return f'Target file "{target}" is in use by another program'


def refuses_removals(target):
    return f'Directory of target file "{target}" is append-only or immutable'


def names(directory):
    return sorted(os.listdir(directory))


@pytest.fixture
def here(tmp_path, monkeypatch):
    """The test's directory as the current one, holding the source in and the old target out."""
    monkeypatch.chdir(tmp_path)
    (tmp_path / "in").write_bytes(short_text())
    (tmp_path / "out").write_bytes(OLD)
    return tmp_path


# ---- read-only files

# (what, the replaced file's permission bits, whether it has another hard link)
READ_ONLY_CASES = [
    ("no write bit", 0o444, False),
    ("no permission at all", 0, False),
    # Read-only is found first, as the program finds it.
    ("no write bit and another link", 0o444, True),
]


@pytest.mark.parametrize("writer", WRITERS, ids=WRITER_IDS)
@pytest.mark.parametrize("_,mode,linked", READ_ONLY_CASES, ids=[c[0] for c in READ_ONLY_CASES])
def test_a_file_without_write_permission_is_read_only_also_for_root(here, program, writer, _,
                                                                    mode, linked):
    if linked:
        os.link("out", "other")
    os.chmod("out", mode)
    before = names(here)
    with pytest.raises(narvo.Error) as raised:
        writer("in", "out")
    assert str(raised.value) == read_only("out")
    assert names(here) == before
    assert program(here, "-q", "in", "out") == (1, read_only("out"))
    assert names(here) == before
    assert stat.S_IMODE(os.stat("out").st_mode) == mode
    os.chmod("out", 0o644)
    assert Path("out").read_bytes() == OLD


# ---- locks

HOLDER = r"""
import fcntl, sys
with open(sys.argv[1], "rb") as file:
    fcntl.flock(file, getattr(fcntl, sys.argv[2]))
    print("locked", flush=True)
    sys.stdin.read()
"""


class Holder:
    """Another program holding a flock of the given kind on a file until released."""

    def __init__(self, path, kind):
        self.process = subprocess.Popen([sys.executable, "-c", HOLDER, str(path), kind],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        answer = self.process.stdout.readline()
        if answer != b"locked\n":
            self.release()
            pytest.fail(f"the holder did not lock {path}: {answer!r}")

    def release(self):
        self.process.stdin.close()
        self.process.wait()
        self.process.stdout.close()


def locked_by_another(path):
    """Whether another open file description of path is refused an exclusive lock now."""
    with open(path, "rb") as file:
        try:
            fcntl.flock(file, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            return True
        fcntl.flock(file, fcntl.LOCK_UN)
        return False


@pytest.mark.parametrize("writer", WRITERS, ids=WRITER_IDS)
@pytest.mark.parametrize("kind", ["LOCK_EX", "LOCK_SH"])
def test_a_file_locked_by_another_program_is_in_use_until_released(here, program, writer, kind):
    holder = Holder("out", kind)
    try:
        with pytest.raises(narvo.Error) as raised:
            writer("in", "out")
        assert str(raised.value) == in_use("out")
        assert names(here) == ["in", "out"]
        assert program(here, "-q", "in", "out") == (1, in_use("out"))
        assert names(here) == ["in", "out"]
        assert Path("out").read_bytes() == OLD
    finally:
        holder.release()
    writer("in", "out")
    assert Path("out").read_bytes() == narvo.compress(short_text())


def test_the_file_object_holds_the_lock_until_the_file_is_in_place(here, program):
    with narvo.open("out", "wb") as file:
        file.write(short_text())
        assert locked_by_another("out")
        assert program(here, "-q", "in", "out") == (1, in_use("out"))
    assert Path("out").read_bytes() == narvo.compress(short_text())
    assert names(here) == ["in", "out"]


def test_the_coding_holds_the_lock_until_the_rename(here, monkeypatch):
    real_rename = os.rename
    seen = []

    def rename(*args, **kwargs):
        seen.append(locked_by_another(here / "out"))
        return real_rename(*args, **kwargs)

    with monkeypatch.context() as patched:
        patched.setattr(os, "rename", rename)
        narvo.compress_file("in", "out")
    assert seen == [True]
    assert Path("out").read_bytes() == narvo.compress(short_text())


def _straced(here, failure):
    """The program with its second flock (the target's; the source's is the first) failing."""
    need_tool("strace")
    binary = os.environ["NARVO_BINARY"]
    # A program built with the leak checker cannot run it under a tracer: it is turned off.
    done = subprocess.run(["strace", "-f", "-qq", "-o", "/dev/null", "-E",
                           "ASAN_OPTIONS=detect_leaks=0", "-e",
                           f"inject=flock:error={failure}:when=2", binary, "-q", "in", "out"],
                          cwd=here, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, check=False)
    return done.returncode, done.stdout.decode("latin-1")


# (what, the failure of the lock, the message or None where the write goes on unlocked)
LOCK_FAILURES = [
    ("no locks on the file system", "ENOLCK", None),
    ("locks not supported", "EOPNOTSUPP", None),
    ("another failure", "EIO", 'Target file "out" cannot be locked'),
]


@pytest.mark.parametrize("writer", WRITERS, ids=WRITER_IDS)
@pytest.mark.parametrize("_,failure,message", LOCK_FAILURES, ids=[c[0] for c in LOCK_FAILURES])
def test_a_lock_that_fails_otherwise(here, monkeypatch, writer, _, failure, message):
    def flock(*_):
        raise OSError(getattr(errno, failure), os.strerror(getattr(errno, failure)))

    if message is None:
        with monkeypatch.context() as patched:
            patched.setattr(fcntl, "flock", flock)
            writer("in", "out")
        assert Path("out").read_bytes() == narvo.compress(short_text())
        Path("out").write_bytes(OLD)
    else:
        with monkeypatch.context() as patched, pytest.raises(narvo.Error) as raised:
            patched.setattr(fcntl, "flock", flock)
            writer("in", "out")
        assert str(raised.value) == message
        assert Path("out").read_bytes() == OLD
    assert names(here) == ["in", "out"]
    # The program under a tracer that makes the same call fail.
    status, output = _straced(here, failure)
    if message is None:
        assert status == 0, output
        assert Path("out").read_bytes() == narvo.compress(short_text())
    else:
        assert status == 1 and f"*** {message}, " in output, output
        assert Path("out").read_bytes() == OLD
    assert names(here) == ["in", "out"]


# ---- append-only and immutable directories

def change_flags(path, flags):
    return subprocess.run(["chattr", flags, str(path)], stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, check=False).returncode == 0


# (what, the directory's flag, the target, whether another program holds the replaced file)
FLAG_CASES = [
    ("append-only, a new file", "+a", "d/t.spk", False),
    ("append-only, a replaced file", "+a", "d/b.txt", False),
    ("immutable, a new file", "+i", "d/t.spk", False),
    ("immutable, a replaced file", "+i", "d/b.txt", False),
    # The directory is looked at before the lock is taken, as by the program.
    ("append-only, a replaced file in use", "+a", "d/b.txt", True),
]


@pytest.mark.parametrize("writer", WRITERS, ids=WRITER_IDS)
@pytest.mark.parametrize("_,flag,target,held", FLAG_CASES, ids=[c[0] for c in FLAG_CASES])
def test_an_append_only_or_immutable_directory_is_refused_before_anything_is_made(
        here, program, writer, _, flag, target, held):
    need_tool("chattr")
    if os.geteuid() != 0:
        pytest.skip("chattr +a needs root")
    (here / "d").mkdir()
    (here / "d/b.txt").write_bytes(OLD)
    holder = Holder("d/b.txt", "LOCK_EX") if held else None
    if not change_flags(here / "d", flag):
        if holder:
            holder.release()
        pytest.skip(f"the file system of {here} has no {flag}")
    try:
        with pytest.raises(narvo.Error) as raised:
            writer("in", target)
        assert str(raised.value) == refuses_removals(target)
        assert names(here / "d") == ["b.txt"]
        assert program(here, "-q", "in", target) == (1, refuses_removals(target))
        assert names(here / "d") == ["b.txt"]
        assert (here / "d/b.txt").read_bytes() == OLD
    finally:
        change_flags(here / "d", "-" + flag[1])
        if holder:
            holder.release()


@pytest.mark.parametrize("writer", WRITERS, ids=WRITER_IDS)
@pytest.mark.parametrize("failure", ["ENOTTY", "ENOTSUP", "EINVAL"])
def test_a_directory_whose_flags_cannot_be_read_is_written(here, monkeypatch, writer, failure):
    def ioctl(*_):
        raise OSError(getattr(errno, failure), os.strerror(getattr(errno, failure)))

    with monkeypatch.context() as patched:
        patched.setattr(fcntl, "ioctl", ioctl)
        writer("in", "out")
    assert Path("out").read_bytes() == narvo.compress(short_text())
    assert names(here) == ["in", "out"]


# ---- another user's directories and files

AS_NOBODY = r"""
import sys, narvo
how, source, target = sys.argv[1:]
try:
    if how == "open":
        with open(source, "rb") as file:
            data = file.read()
        with narvo.open(target, "wb") as file:
            file.write(data)
    else:
        narvo.compress_file(source, target)
except narvo.Error as error:
    print(error)
    sys.exit(1)
"""


def write_as_nobody(how, target, cwd):
    done = subprocess.run([sys.executable, "-c", AS_NOBODY, how, "in", target], user=NOBODY,
                          group=NOBODY, extra_groups=[], cwd=cwd, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, check=False)
    return done.returncode, done.stdout.decode().strip()


@pytest.fixture
def open_place():
    """A scratch directory under /tmp that every user may enter, holding the source in."""
    if os.geteuid() != 0:
        pytest.skip("acting as another user needs root")
    top = Path(tempfile.mkdtemp(prefix="narvo-checks-", dir="/tmp"))
    os.chmod(top, 0o755)
    (top / "in").write_bytes(short_text())
    os.chmod(top / "in", 0o644)
    try:
        yield top
    finally:
        shutil.rmtree(top)


# (what, the target the other user writes, the message or None where the write succeeds)
OTHER_USER_CASES = [
    ("a new file in a directory that may be searched, not read", "D/new", None),
    ("a replaced file in such a directory", "D/old", None),
    ("a file the caller may write but not read", "W/out", read_only("W/out")),
]


@pytest.mark.parametrize("how", ["compress_file", "open"])
@pytest.mark.parametrize("_,target,message", OTHER_USER_CASES,
                         ids=[c[0] for c in OTHER_USER_CASES])
def test_what_another_user_may_do_in_its_directories(open_place, program, how, _, target,
                                                     message):
    top = open_place
    # The user's directory D, which it may search and write but not read, with its file old.
    (top / "D").mkdir()
    (top / "D/old").write_bytes(OLD)
    os.chown(top / "D/old", NOBODY, NOBODY)
    os.chown(top / "D", NOBODY, NOBODY)
    os.chmod(top / "D", 0o311)
    # The user's directory W with root's file out, which the user may write but not read.
    (top / "W").mkdir()
    os.chown(top / "W", NOBODY, NOBODY)
    (top / "W/out").write_bytes(OLD)
    os.chmod(top / "W/out", 0o602)
    directory = top / target.split("/")[0]
    before = names(directory)
    if message is None:
        for run in ("package", "program"):
            if run == "package":
                assert write_as_nobody(how, target, top) == (0, "")
            else:
                assert program(top, "-q", "in", target, user=NOBODY) == (0, None)
            assert (top / target).read_bytes() == narvo.compress(short_text()), run
            assert os.stat(top / target).st_uid == NOBODY
            assert names(directory) == sorted(set(before) | {target.split("/")[1]}), run
        return
    assert write_as_nobody(how, target, top) == (1, message)
    assert program(top, "-q", "in", target, user=NOBODY) == (1, message)
    assert names(directory) == before
    assert (top / target).read_bytes() == OLD
    info = os.stat(top / target)
    assert (info.st_uid, stat.S_IMODE(info.st_mode)) == (0, 0o602)
