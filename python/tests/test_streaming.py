# Streamed coding between paths and binary file objects: the same bytes as the buffer calls,
# reading in chunks, the header rewrite relative to where the sink stood, sinks that cannot
# seek, and failures of the caller's file objects.
import io
import os
import threading

import pytest

import narvo
from conftest import FIXTURES, binary_data, huge_line_text, mixed_text, short_text


class ChunkRecorder(io.RawIOBase):
    """A source that notes the size of every read it is asked for."""

    def __init__(self, data):
        self._data = io.BytesIO(data)
        self.asked = []

    def readable(self):
        return True

    def read(self, size=-1):
        self.asked.append(size)
        return self._data.read(size)


class ForwardOnly:
    """A sink with write() alone, as a socket's or a pipe's wrapper may be."""

    def __init__(self):
        self.data = bytearray()

    def write(self, chunk):
        self.data += chunk
        return len(chunk)


# (input, options of compression, options of decompression)
CASES = [
    ("text", mixed_text, {}, {}),
    ("text ge", mixed_text, {"country": "ge"}, {"country": "ge"}),
    ("text, a huge line", huge_line_text, {}, {}),
    ("binary f80", binary_data, {"mode": "binary", "record_length": 80}, {"mode": "binary"}),
    ("native", binary_data, {"mode": "native"}, {"mode": "native"}),
]


@pytest.mark.parametrize("_,make,options,back", CASES, ids=[c[0] for c in CASES])
def test_paths_give_the_bytes_of_the_buffer_calls(tmp_path, _, make, options, back):
    data = make()
    packed = narvo.compress(data, **options)
    (tmp_path / "in").write_bytes(data)
    outcome = narvo.compress_file(tmp_path / "in", str(tmp_path / "packed"), **options)
    assert (tmp_path / "packed").read_bytes() == packed
    assert (outcome.direction, outcome.bytes_read, outcome.bytes_written) == (
        "compress", len(data), len(packed))

    outcome = narvo.decompress_file(str(tmp_path / "packed"), tmp_path / "out", **back)
    assert (tmp_path / "out").read_bytes() == narvo.decompress(packed, **back)
    assert outcome.direction == "decompress"
    assert outcome.mode == options.get("mode", "text")


@pytest.mark.parametrize("_,make,options,back", CASES, ids=[c[0] for c in CASES])
def test_file_objects_give_the_bytes_of_the_buffer_calls(tmp_path, _, make, options, back):
    data = make()
    packed = narvo.compress(data, **options)
    # The sink already holds bytes: the header rewrite counts from where the coding began.
    with open(tmp_path / "packed", "wb") as sink:
        sink.write(b"PREFIX")
        narvo.compress_file(io.BytesIO(data), sink, **options)
    assert (tmp_path / "packed").read_bytes() == b"PREFIX" + packed

    with open(tmp_path / "packed", "rb") as source:
        assert source.read(6) == b"PREFIX"
        sink = io.BytesIO()
        narvo.decompress_file(source, sink, **back)
    assert sink.getvalue() == narvo.decompress(packed, **back)


def test_a_path_and_a_file_object_mix(tmp_path):
    data = mixed_text()
    (tmp_path / "in").write_bytes(data)
    sink = io.BytesIO()
    narvo.compress_file(tmp_path / "in", sink)
    assert sink.getvalue() == narvo.compress(data)
    sink.seek(0)
    narvo.decompress_file(sink, tmp_path / "out")
    assert (tmp_path / "out").read_bytes() == narvo.decompress(narvo.compress(data))


def test_the_source_is_read_in_chunks():
    data = binary_data(size=2_000_000)
    source = ChunkRecorder(data)
    sink = io.BytesIO()
    narvo.compress_file(source, sink, mode="native")
    assert sink.getvalue() == narvo.compress(data, mode="native")
    assert len(source.asked) > 10
    assert max(source.asked) <= len(data) // 10


def test_a_forward_only_sink_serves_short_lines():
    data = short_text()
    sink = ForwardOnly()
    narvo.compress_file(io.BytesIO(data), sink)
    assert bytes(sink.data) == narvo.compress(data)


def test_a_forward_only_sink_cannot_take_a_longer_record_length():
    data = mixed_text()  # one line of 300 bytes
    packed = narvo.compress(data)
    sink = ForwardOnly()
    with pytest.raises(narvo.Error, match="^Record Length Cannot Be Updated In Target$"):
        narvo.compress_file(io.BytesIO(data), sink)
    # Everything was written, with the 256 the header held before the end.
    assert bytes(sink.data) == packed[:2] + (256).to_bytes(2, "big") + packed[4:]


@pytest.mark.parametrize("make,fails", [(short_text, False), (mixed_text, True)])
def test_a_pipe_as_sink(make, fails):
    data = make()
    read_end, write_end = os.pipe()
    received = bytearray()

    def drain():
        with open(read_end, "rb") as pipe:
            received.extend(pipe.read())

    drainer = threading.Thread(target=drain)
    drainer.start()
    try:
        with open(write_end, "wb") as pipe:
            assert pipe.seekable() is False
            if fails:
                with pytest.raises(narvo.Error, match="^Record Length Cannot Be Updated"):
                    narvo.compress_file(io.BytesIO(data), pipe)
            else:
                narvo.compress_file(io.BytesIO(data), pipe)
    finally:
        drainer.join()
    packed = narvo.compress(data)
    if fails:
        packed = packed[:2] + (256).to_bytes(2, "big") + packed[4:]
    assert bytes(received) == packed


def test_a_fifo_path_is_read_with_the_lock_released(tmp_path):
    """The coding waits in the library for the FIFO's data while this thread, which needs
    the interpreter to write the data, goes on."""
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    data = binary_data()
    errors = []

    def decode():
        try:
            narvo.compress_file(fifo, tmp_path / "out", mode="native")
        except BaseException as error:  # reported below
            errors.append(error)

    worker = threading.Thread(target=decode, daemon=True)
    worker.start()
    with open(fifo, "wb") as writer:
        for start in range(0, len(data), 4096):
            writer.write(data[start:start + 4096])
            writer.flush()
    worker.join(timeout=120)
    assert not worker.is_alive() and errors == []
    assert (tmp_path / "out").read_bytes() == narvo.compress(data, mode="native")


def test_python_errors_of_the_source_come_through():
    class Failing(io.RawIOBase):
        def readable(self):
            return True

        def read(self, size=-1):
            raise OSError(5, "device gone")

    with pytest.raises(OSError, match="device gone"):
        narvo.compress_file(Failing(), io.BytesIO())


def test_python_errors_of_the_sink_come_through():
    class Failing(ForwardOnly):
        def write(self, chunk):
            raise RuntimeError("disk on fire")

    with pytest.raises(RuntimeError, match="disk on fire"):
        narvo.compress_file(io.BytesIO(short_text()), Failing())


def test_a_sink_that_takes_nothing_is_a_failed_write():
    class Refusing(ForwardOnly):
        def write(self, chunk):
            return 0

    # A write while coding; with little output the first write is the header update's flush.
    with pytest.raises(narvo.Error, match="^Error 1 Writing Temporary File$"):
        narvo.compress_file(io.BytesIO(binary_data()), Refusing(), mode="native")
    with pytest.raises(narvo.Error, match="^Error 2 Writing Temporary File$"):
        narvo.compress_file(io.BytesIO(b"SHORT\r\n"), Refusing())


def test_a_source_that_gives_more_than_asked_is_refused():
    class Generous:
        def read(self, size):
            return bytes(size + 1)

    with pytest.raises(ValueError):
        narvo.compress_file(Generous(), io.BytesIO())


def test_a_file_object_source_names_messages_by_its_name(tmp_path):
    (tmp_path / "cut.spk").write_bytes((FIXTURES / "report.txt.spk").read_bytes()[:700])
    with open(tmp_path / "cut.spk", "rb") as source:
        with pytest.raises(narvo.Error) as raised:
            narvo.decompress_file(source, io.BytesIO())
    assert str(raised.value) == f'Input File "{tmp_path / "cut.spk"}" Incomplete'


