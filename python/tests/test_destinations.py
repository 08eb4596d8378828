# Destinations and sources that can hurt the caller's data: a destination that is the source,
# a failed coding over an existing file, non-blocking sinks and sources, paths that are not
# regular files, and callers' file objects that fail part way or answer write() with None.
import errno
import io
import os
import socket
import stat
import threading
import time

import pytest

import narvo
from conftest import FIXTURES, binary_data, mixed_text, short_text


def leftovers(directory):
    return sorted(p.name for p in directory.iterdir() if p.name.endswith(".$$$"))


# ---- the destination is the source

def test_a_source_file_object_and_its_own_path(tmp_path):
    data = short_text()
    (tmp_path / "x").write_bytes(data)
    with open(tmp_path / "x", "rb") as source:
        with pytest.raises(narvo.Error, match=r'^Target file ".*x" is the source file$'):
            narvo.compress_file(source, tmp_path / "x")
    assert (tmp_path / "x").read_bytes() == data


def test_a_hard_link_of_the_source_path(tmp_path):
    data = short_text()
    (tmp_path / "in").write_bytes(data)
    os.link(tmp_path / "in", tmp_path / "same")
    with pytest.raises(narvo.Error, match="is the source file"):
        narvo.compress_file(tmp_path / "in", tmp_path / "same")
    assert (tmp_path / "in").read_bytes() == data


def test_a_destination_file_object_open_on_the_source(tmp_path):
    data = short_text()
    (tmp_path / "x").write_bytes(data)
    with open(tmp_path / "x", "r+b") as sink:
        with pytest.raises(narvo.Error, match="is the source file"):
            narvo.compress_file(tmp_path / "x", sink)
    assert (tmp_path / "x").read_bytes() == data


# ---- a path destination is replaced only by a complete result

def test_a_failed_coding_keeps_the_existing_destination(tmp_path):
    (tmp_path / "out").write_bytes(b"old")
    with pytest.raises(narvo.Error, match="Invalid File Header"):
        narvo.decompress_file(FIXTURES / "report.txt", tmp_path / "out")
    assert (tmp_path / "out").read_bytes() == b"old"
    assert leftovers(tmp_path) == []


def test_a_failed_coding_from_a_file_object_leaves_no_new_destination(tmp_path):
    cut = (FIXTURES / "report.txt.spk").read_bytes()[:700]
    with pytest.raises(narvo.Error, match="Incomplete"):
        narvo.decompress_file(io.BytesIO(cut), tmp_path / "out")
    assert not (tmp_path / "out").exists()
    assert leftovers(tmp_path) == []


def test_the_replaced_files_permissions_are_kept(tmp_path):
    (tmp_path / "in").write_bytes(short_text())
    (tmp_path / "out").write_bytes(b"old")
    os.chmod(tmp_path / "out", 0o640)
    narvo.compress_file(tmp_path / "in", tmp_path / "out")
    assert (tmp_path / "out").read_bytes() == narvo.compress(short_text())
    assert stat.S_IMODE(os.stat(tmp_path / "out").st_mode) == 0o640
    # A new file gets what open() gives: 0666 less the umask.
    mask = os.umask(0o022)
    os.umask(mask)
    narvo.compress_file(tmp_path / "in", tmp_path / "new")
    assert stat.S_IMODE(os.stat(tmp_path / "new").st_mode) == 0o666 & ~mask


@pytest.mark.skipif(os.geteuid() != 0, reason="giving a file to another user needs root")
def test_the_replaced_files_owner_is_kept(tmp_path):
    (tmp_path / "in").write_bytes(short_text())
    (tmp_path / "out").write_bytes(b"old")
    os.chown(tmp_path / "out", 65534, 65534)
    narvo.compress_file(tmp_path / "in", tmp_path / "out")
    info = os.stat(tmp_path / "out")
    assert (info.st_uid, info.st_gid) == (65534, 65534)


def test_a_link_as_destination_replaces_the_file_it_names(tmp_path):
    (tmp_path / "in").write_bytes(short_text())
    (tmp_path / "real").write_bytes(b"old")
    os.symlink("real", tmp_path / "link")
    narvo.compress_file(tmp_path / "in", tmp_path / "link")
    assert os.path.islink(tmp_path / "link")
    assert (tmp_path / "real").read_bytes() == narvo.compress(short_text())


def _failing(*_, **__):
    raise OSError(errno.EIO, "I/O error")


def _other_owner(real_fstat):
    """fstat as if the temporary file belonged to another user than the replaced one."""
    def fstat(fd):
        held = real_fstat(fd)
        return os.stat_result((held.st_mode, held.st_ino, held.st_dev, held.st_nlink,
                               held.st_uid + 1, held.st_gid, held.st_size, held.st_atime,
                               held.st_mtime, held.st_ctime))
    return fstat


# The steps of the replacement that can fail, each made to fail: (name, the functions of os
# replaced, the message).
REPLACEMENT_FAILURES = [
    ("sync", lambda: {"fsync": _failing}, r'^Error Writing Target File ".*out"$'),
    ("rename", lambda: {"rename": _failing}, r'^Error Writing Target File ".*out"$'),
    ("owner", lambda: {"fstat": _other_owner(os.fstat), "fchown": _failing},
     r'^Owner Of Target File ".*out" Cannot Be Kept$'),
    ("mode", lambda: {"fchmod": _failing}, r'^Permissions Of Target File ".*out" Cannot Be Kept$'),
]


@pytest.mark.parametrize("_,replaced,message", REPLACEMENT_FAILURES,
                         ids=[f[0] for f in REPLACEMENT_FAILURES])
def test_a_failing_step_of_the_replacement_keeps_the_existing_destination(
        tmp_path, monkeypatch, _, replaced, message):
    (tmp_path / "in").write_bytes(short_text())
    (tmp_path / "out").write_bytes(b"old")
    for name, function in replaced().items():
        monkeypatch.setattr(os, name, function)
    with pytest.raises(narvo.Error, match=message):
        narvo.compress_file(tmp_path / "in", tmp_path / "out")
    monkeypatch.undo()
    assert (tmp_path / "out").read_bytes() == b"old"
    assert leftovers(tmp_path) == []


def _fifo(path):
    os.mkfifo(path)


def _directory(path):
    path.mkdir()


def _socket(path):
    listener = socket.socket(socket.AF_UNIX)
    listener.bind(str(path))
    return listener


@pytest.mark.parametrize("make", [_fifo, _directory, _socket], ids=["fifo", "directory", "socket"])
def test_a_destination_that_is_no_regular_file_is_refused_at_once(tmp_path, make):
    (tmp_path / "in").write_bytes(short_text())
    held = make(tmp_path / "target")
    outcome = []

    def run():
        try:
            narvo.compress_file(tmp_path / "in", tmp_path / "target")
            outcome.append("completed")
        except narvo.Error as error:
            outcome.append(str(error))

    worker = threading.Thread(target=run, daemon=True)
    worker.start()
    worker.join(timeout=60)
    if worker.is_alive():  # blocked in open(): let it go, then fail
        with open(tmp_path / "target", "rb"):
            pass
        worker.join()
        pytest.fail("the coding blocked on the destination")
    assert outcome == [f'Target file "{tmp_path / "target"}" is not a regular file']
    assert not stat.S_ISREG(os.lstat(tmp_path / "target").st_mode)
    assert leftovers(tmp_path) == []
    if held:
        held.close()


def test_a_device_as_destination_is_refused(tmp_path):
    (tmp_path / "in").write_bytes(short_text())
    with pytest.raises(narvo.Error, match="is not a regular file"):
        narvo.compress_file(tmp_path / "in", "/dev/null")


# ---- non-blocking file objects

def _drain_slowly(read_end, received):
    with open(read_end, "rb", buffering=0) as pipe:
        while True:
            time.sleep(0.001)
            chunk = pipe.read(8192)
            if not chunk:
                return
            received.extend(chunk)


@pytest.mark.parametrize("buffering", [0, -1], ids=["raw", "buffered"])
def test_a_non_blocking_pipe_as_sink_gets_every_byte(buffering):
    data = binary_data(size=780_000)
    read_end, write_end = os.pipe()
    os.set_blocking(write_end, False)
    received = bytearray()
    drainer = threading.Thread(target=_drain_slowly, args=(read_end, received))
    drainer.start()
    try:
        with open(write_end, "wb", buffering=buffering) as pipe:
            narvo.compress_file(io.BytesIO(data), pipe, mode="native")
            # What is left in a buffered object's buffer is the caller's to flush.
            while True:
                try:
                    pipe.flush()
                    break
                except BlockingIOError:
                    time.sleep(0.001)
    finally:
        drainer.join()
    assert bytes(received) == narvo.compress(data, mode="native")


def test_a_non_blocking_pipe_as_source_is_waited_for():
    packed = narvo.compress(binary_data(), mode="native")
    read_end, write_end = os.pipe()
    os.set_blocking(read_end, False)

    def feed():
        with open(write_end, "wb", buffering=0) as pipe:
            for start in range(0, len(packed), 5000):
                time.sleep(0.002)
                pipe.write(packed[start:start + 5000])

    feeder = threading.Thread(target=feed)
    feeder.start()
    sink = io.BytesIO()
    try:
        with open(read_end, "rb", buffering=0) as pipe:
            narvo.decompress_file(pipe, sink, mode="native")
    finally:
        feeder.join()
    assert sink.getvalue() == binary_data()


class RawNothingNow(io.RawIOBase):
    """A raw non-blocking object without a descriptor whose every second write takes nothing."""

    def __init__(self):
        self.data = bytearray()
        self.calls = 0

    def writable(self):
        return True

    def write(self, chunk):
        self.calls += 1
        if self.calls % 2 == 0:
            return None
        self.data += chunk
        return len(chunk)


def test_a_raw_object_that_cannot_wait_fails_instead_of_losing_data():
    with pytest.raises(narvo.Error, match="^Error Writing Target File$"):
        narvo.compress_file(io.BytesIO(binary_data()), RawNothingNow(), mode="native")


class NoneMeansAll:
    """A buffered object's answer: write() returns None after taking everything."""

    def __init__(self):
        self.data = bytearray()

    def write(self, chunk):
        self.data += chunk


def test_a_buffered_object_that_returns_none_took_everything():
    data = binary_data()
    sink = NoneMeansAll()
    narvo.compress_file(io.BytesIO(data), sink, mode="native")
    assert bytes(sink.data) == narvo.compress(data, mode="native")


# ---- file objects that fail part way

class FailsAfter(io.RawIOBase):
    """A source that gives its data in chunks, then fails at a chosen read."""

    def __init__(self, data, good_reads, failure):
        self._data = io.BytesIO(data)
        self._left = good_reads
        self._failure = failure

    def readable(self):
        return True

    def read(self, size=-1):
        if self._left == 0:
            if self._failure is None:
                return None  # "nothing now", and no descriptor to wait on
            raise self._failure
        self._left -= 1
        return self._data.read(min(size, 4096))


@pytest.mark.parametrize("direction", ["compress", "decompress"])
@pytest.mark.parametrize("failure,raised,message", [
    (OSError(errno.EIO, "device gone"), OSError, "device gone"),
    (None, narvo.Error, "^Error Reading Source File$"),
], ids=["raises", "None without a descriptor"])
def test_a_source_that_fails_part_way_fails_the_coding(direction, failure, raised, message):
    data = binary_data()
    if direction == "decompress":
        data = narvo.compress(data, mode="native")
    sink = io.BytesIO()
    with pytest.raises(raised, match=message):
        getattr(narvo, direction + "_file")(FailsAfter(data, 3, failure), sink, mode="native")


class FailsAtWrite(NoneMeansAll):
    def __init__(self, failing_call, answer):
        super().__init__()
        self.calls = 0
        self.failing_call = failing_call
        self.answer = answer

    def write(self, chunk):
        self.calls += 1
        if self.calls == self.failing_call:
            if isinstance(self.answer, BaseException):
                raise self.answer
            return self.answer
        self.data += chunk
        return len(chunk)


CODINGS = [
    ("native", lambda: binary_data(), {"mode": "native"}),
    ("text with a header rewrite", mixed_text, {}),
]


@pytest.mark.parametrize("_,make,options", CODINGS, ids=[c[0] for c in CODINGS])
@pytest.mark.parametrize("answer", [0, OSError(errno.ENOSPC, "disk full")], ids=["0", "raises"])
def test_a_sink_that_fails_only_on_its_last_write_fails_the_coding(_, make, options, answer):
    data = make()
    counter = FailsAtWrite(0, None)
    narvo.compress_file(io.BytesIO(data), _Seekable(counter), **options)
    assert counter.calls >= 1
    failing = FailsAtWrite(counter.calls, answer)
    with pytest.raises(narvo.Error if answer == 0 else OSError):
        narvo.compress_file(io.BytesIO(data), _Seekable(failing), **options)


class _Seekable(io.RawIOBase):
    """A seekable file over a BytesIO whose writes go through a counting object first."""

    def __init__(self, counter):
        self._counter = counter
        self._bytes = io.BytesIO()

    def writable(self):
        return True

    def seekable(self):
        return True

    def tell(self):
        return self._bytes.tell()

    def seek(self, offset, whence=0):
        return self._bytes.seek(offset, whence)

    def write(self, chunk):
        taken = self._counter.write(chunk)
        if taken is None or taken > 0:
            self._bytes.write(chunk)
        return taken


# ---- the position after a coding that rewrote the header

@pytest.mark.parametrize("opener", [
    lambda path: io.BytesIO(),
    lambda path: open(path, "w+b"),
    lambda path: open(path, "w+b", buffering=0),
], ids=["BytesIO", "buffered file", "raw file"])
def test_the_sink_stands_at_the_end_after_a_header_rewrite(tmp_path, opener):
    data = mixed_text()  # one line of 300 bytes: the header is rewritten at the end
    packed = narvo.compress(data)
    assert packed[2:4] != (256).to_bytes(2, "big")
    with opener(tmp_path / "out") as sink:
        sink.write(b"PREFIX")
        narvo.compress_file(io.BytesIO(data), sink)
        assert sink.tell() == 6 + len(packed)
        sink.write(b"TAIL")
        sink.seek(0)
        assert sink.read() == b"PREFIX" + packed + b"TAIL"


# ---- convert's report for inputs that look like a header but are not taken as compressed

@pytest.mark.parametrize("start", [
    bytes([5, 1, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0]),  # SPACK label, non-zero filler
    bytes([2, 1, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0]),  # PACK label, non-zero filler
    bytes([2, 9, 0, 80, 0, 0, 0, 0, 0, 0, 0, 0]),  # PACK label, no record format
    bytes([1, 2, 3, 4]) + bytes(8),               # native label without the signature
    bytes([2, 1, 0]),                             # shorter than a header
], ids=["spack filler", "pack filler", "pack bad block flag", "native unsigned", "short"])
def test_convert_reports_compression_of_a_header_like_start(start):
    data = start + b"ABC\r\n" * 20
    result = narvo.convert(data)
    assert (result.direction, result.format, result.mode) == ("compress", "spack", "text")
    assert result.data == narvo.compress(data)
    assert (result.record_format, result.record_length) == ("variable", 256)
