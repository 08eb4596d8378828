# The incremental objects: Compressor and Decompressor fed in pieces give the bytes of the
# buffer calls, with the members of the standard library's bz2 and lzma decompressors, and
# narvo.open's file objects in every mode, against the buffer calls and the narvo program.
import io
import random

import pytest

import narvo
from conftest import FIXTURES, binary_data, huge_line_text, mixed_text, short_text


def utf8_text():
    """UTF-8 lines with LF ends whose characters are all in the EBCDIC page 037 and 273, one
    of them longer than 256 bytes."""
    rng = random.Random(3)
    words = ["Grüße", "Straße", "café", "naïve", "Øre", "½", "§ 12", "ÄÖÜ", "plain", "text"]
    lines = [" ".join(rng.choice(words) for _ in range(rng.randrange(0, 12)))
             for _ in range(300)]
    lines.insert(150, "ü" * 200)
    return ("\n".join(lines) + "\n").encode("utf-8")


# (name, input, options of compression and of decompression)
CODINGS = [
    ("text", mixed_text, {}),
    ("text ge", mixed_text, {"country": "ge"}),
    ("text, a huge line", huge_line_text, {}),
    ("text f500", short_text, {"record_length": 500}),
    ("binary f80", binary_data, {"mode": "binary", "record_length": 80}),
    ("binary", binary_data, {"mode": "binary"}),
    ("native", binary_data, {"mode": "native"}),
    ("unicode", utf8_text, {"unicode": True}),
    ("unicode e273", utf8_text, {"unicode": True, "ebcdic": 273}),
]
IDS = [c[0] for c in CODINGS]


def pieces(data, sizes):
    """data cut into pieces of the given sizes in turn (the last size repeats)."""
    at, n = 0, 0
    while at < len(data):
        size = sizes[min(n, len(sizes) - 1)] if isinstance(sizes, list) else sizes()
        yield data[at:at + size]
        at += size
        n += 1


def patched(data, patch):
    if patch is None:
        return data
    offset, replacement = patch
    return data[:offset] + replacement + data[offset + len(replacement):]


def random_sizes(seed):
    rng = random.Random(seed)
    return lambda: rng.randrange(1, 9000)


SPLITS = [[1], [2], [3], [7], [4093], random_sizes(1)]
SPLIT_IDS = ["1", "2", "3", "7", "4093", "random"]


@pytest.mark.parametrize("_,make,options", CODINGS, ids=IDS)
def test_compressor_in_pieces_gives_the_buffer_calls_bytes(_, make, options):
    data = make()
    expected = narvo.compress(data, **options)
    for sizes in ([1], [7], [4093], random_sizes(2)):
        if sizes == [1] and len(data) > 200_000:
            continue
        compressor = narvo.Compressor(**options)
        out = b"".join(compressor.compress(piece) for piece in pieces(data, sizes))
        out += compressor.flush()
        assert patched(out, compressor.header_patch) == expected


def test_the_header_patch_is_reported_only_when_the_header_changed():
    for data, changes in ((short_text(), False), (mixed_text(), True)):
        compressor = narvo.Compressor()
        out = compressor.compress(data) + compressor.flush()
        assert (compressor.header_patch is not None) == changes
        if changes:
            offset, replacement = compressor.header_patch
            assert offset == 2 and replacement == (300).to_bytes(2, "big")
            assert out[2:4] == (256).to_bytes(2, "big")


def test_a_flushed_compressor_takes_nothing_more():
    compressor = narvo.Compressor(mode="native")
    compressor.flush()
    with pytest.raises(ValueError):
        compressor.compress(b"more")
    with pytest.raises(ValueError):
        compressor.flush()


def test_the_decompressor_takes_the_same_options_and_refuses_bad_ones():
    with pytest.raises(narvo.Error, match="^Invalid Country Code$"):
        narvo.Decompressor(country="zz")
    with pytest.raises(narvo.Error, match="^Invalid Fixed Record Length$"):
        narvo.Compressor(record_length=0)
    with pytest.raises(TypeError):
        narvo.Compressor(colour="blue")


@pytest.mark.parametrize("_,make,options", CODINGS, ids=IDS)
@pytest.mark.parametrize("sizes", SPLITS, ids=SPLIT_IDS)
def test_decompressor_in_pieces_gives_the_buffer_calls_bytes(_, make, options, sizes):
    packed = narvo.compress(make(), **options)
    expected = narvo.decompress(packed, **options)
    decompressor = narvo.Decompressor(**options)
    out, after = bytearray(), bytearray()
    for piece in pieces(packed, sizes):
        if decompressor.eof:
            after += piece
        else:
            out += decompressor.decompress(piece)
    assert decompressor.eof and bytes(out) == expected
    # What follows the end code is the padding of host files to 1024-byte blocks of blanks.
    rest = decompressor.unused_data + bytes(after)
    if options.get("mode") == "native":
        assert rest == b""
    else:
        assert len(packed) % 1024 == 0 and len(rest) < 1024 and rest == b"\x20" * len(rest)


@pytest.mark.parametrize("golden,options", [
    ("report.txt.spk", {}), ("report.txt.pack", {}), ("data.bin.f80.pack", {"mode": "binary"}),
    ("data.bin.n.spk", {"mode": "native"}), ("runs.bin.n.spk", {"mode": "native"}),
])
def test_decompressor_restores_the_golden_files_with_max_length(golden, options):
    """Output in slices of at most max_length bytes; needs_input says when to feed."""
    packed = (FIXTURES / golden).read_bytes()
    expected = (FIXTURES / (golden + ".out")).read_bytes()
    decompressor = narvo.Decompressor(**options)
    out = bytearray()
    feed = iter(pieces(packed, [1000]))
    while not decompressor.eof:
        piece = next(feed) if decompressor.needs_input else b""
        chunk = decompressor.decompress(piece, max_length=333)
        assert len(chunk) <= 333
        out += chunk
    assert bytes(out) == expected


def test_unused_data_is_what_follows_the_end_of_a_native_file():
    packed = narvo.compress(binary_data(), mode="native")
    decompressor = narvo.Decompressor(mode="native")
    out = decompressor.decompress(packed[:100])
    assert not decompressor.eof and decompressor.needs_input
    out += decompressor.decompress(packed[100:] + b"TRAILER")
    assert out == binary_data()
    assert decompressor.eof and not decompressor.needs_input
    assert decompressor.unused_data == b"TRAILER"
    with pytest.raises(EOFError):
        decompressor.decompress(b"more")


def test_host_block_padding_is_unused_data_not_a_second_stream():
    packed = (FIXTURES / "report.txt.spk").read_bytes()
    decompressor = narvo.Decompressor()
    out = decompressor.decompress(packed + b"NEXT")
    assert out == (FIXTURES / "report.txt.spk.out").read_bytes()
    assert decompressor.eof
    padding = decompressor.unused_data[:-4]
    assert decompressor.unused_data.endswith(b"NEXT") and packed.endswith(padding)
    assert padding == b"\x20" * len(padding)


def test_what_was_decoded_before_damage_comes_first():
    # A native file: "ABC", then a code that cannot come yet.
    damaged = bytes.fromhex("01 89 69 A5 04 20 43 04 4B B8 00 00")
    decompressor = narvo.Decompressor(mode="native")
    out = decompressor.decompress(damaged)
    with pytest.raises(narvo.Error, match="^Invalid Code In Compressed Data$"):
        out += decompressor.decompress(b"")
    assert out == b"ABC"
    with narvo.open(io.BytesIO(damaged), coding_mode="native") as file:
        assert file.read(3) == b"ABC"
        with pytest.raises(narvo.Error, match="^Invalid Code In Compressed Data$"):
            file.read()


def test_reading_is_lazy():
    data = binary_data(size=4_000_000)
    packed = narvo.compress(data, mode="native")
    source = CountingReader(packed)
    with narvo.open(source, "rb", coding_mode="native") as file:
        assert file.read(1000) == data[:1000]
        assert source.taken <= 3 * 64 * 1024
        half = file.read(len(data) // 2 - 1000)
        assert half == data[1000:len(data) // 2]
        assert source.taken < len(packed) * 0.7
        assert file.read() == data[len(data) // 2:]


# ---- narvo.open

class CountingReader(io.RawIOBase):
    def __init__(self, data):
        self._data = io.BytesIO(data)
        self.taken = 0

    def readable(self):
        return True

    def readinto(self, buffer):
        n = self._data.readinto(buffer)
        self.taken += n
        return n


@pytest.mark.parametrize("_,make,options", CODINGS, ids=IDS)
def test_writing_and_reading_paths(tmp_path, _, make, options):
    data = make()
    packed = narvo.compress(data, **options)
    restored = narvo.decompress(packed, **options)
    # In narvo.open the coding's mode is coding_mode: mode is the file's.
    opening = {("coding_mode" if k == "mode" else k): v for k, v in options.items()}
    with narvo.open(tmp_path / "packed", "wb", **opening) as file:
        for piece in pieces(data, random_sizes(4)):
            assert file.write(piece) == len(piece)
        assert file.tell() == len(data)
    assert (tmp_path / "packed").read_bytes() == packed
    with narvo.open(tmp_path / "packed", **opening) as file:
        assert file.read(10) == restored[:10]
        assert file.read(12345) == restored[10:12355]
        assert file.read() == restored[12355:]


def test_options_keep_their_mode_name_in_open(tmp_path):
    data = binary_data()
    with narvo.open(tmp_path / "n", "wb", coding_mode="native") as file:
        file.write(data)
    assert (tmp_path / "n").read_bytes() == narvo.compress(data, mode="native")


def test_lines_seek_and_iteration_of_a_binary_reader():
    data = short_text()
    with narvo.open(io.BytesIO(narvo.compress(data))) as file:
        assert file.readline() == data.split(b"\n")[0] + b"\n"
        lines = list(file)
        assert b"".join(lines) == data[len(data.split(b"\n")[0]) + 1:]
        file.seek(5)
        assert file.tell() == 5 and file.read(10) == data[5:15]
        file.seek(-10, io.SEEK_END)
        assert file.read() == data[-10:]


def test_a_file_object_sink_gets_the_header_rewrite_and_stands_at_its_end():
    data = mixed_text()
    sink = io.BytesIO()
    sink.write(b"PREFIX")
    with narvo.open(sink, "wb") as file:
        file.write(data)
    assert sink.getvalue() == b"PREFIX" + narvo.compress(data)
    assert sink.tell() == len(sink.getvalue()) and not sink.closed


class Unseekable(io.RawIOBase):
    def __init__(self):
        self.data = bytearray()

    def writable(self):
        return True

    def write(self, chunk):
        self.data += chunk
        return len(chunk)


def test_an_unseekable_sink_takes_host_text_only_without_a_longer_record():
    sink = Unseekable()
    with narvo.open(sink, "wb") as file:
        file.write(short_text())
    assert bytes(sink.data) == narvo.compress(short_text())
    sink = Unseekable()
    with pytest.raises(narvo.Error, match="^Record Length Cannot Be Updated In Target$"):
        with narvo.open(sink, "wb") as file:
            file.write(mixed_text())
    expected = narvo.compress(mixed_text())
    assert bytes(sink.data) == expected[:2] + (256).to_bytes(2, "big") + expected[4:]
    sink = Unseekable()
    with narvo.open(sink, "wb", record_length=300) as file:
        file.write(mixed_text())
    assert bytes(sink.data) == narvo.compress(mixed_text(), record_length=300)


def test_exclusive_creation(tmp_path):
    with narvo.open(tmp_path / "new", "xb", coding_mode="native") as file:
        file.write(b"DATA")
    assert narvo.decompress((tmp_path / "new").read_bytes(), mode="native") == b"DATA"
    with pytest.raises(FileExistsError):
        narvo.open(tmp_path / "new", "xb")
    assert narvo.decompress((tmp_path / "new").read_bytes(), mode="native") == b"DATA"


def test_a_failed_write_keeps_the_old_file(tmp_path):
    (tmp_path / "out").write_bytes(b"old")
    with pytest.raises(RuntimeError):
        with narvo.open(tmp_path / "out", "wb") as file:
            file.write(short_text())
            raise RuntimeError("the caller failed half way")
    assert (tmp_path / "out").read_bytes() == b"old"
    with pytest.raises(RuntimeError):
        with narvo.open(tmp_path / "out", "wt") as file:
            file.write("half a report\n")
            raise RuntimeError("the caller failed half way")
    assert (tmp_path / "out").read_bytes() == b"old"
    assert [p.name for p in tmp_path.iterdir()] == ["out"]
    with pytest.raises(narvo.Error, match="^Invalid EBCDIC Code Page$"):
        narvo.open(tmp_path / "out", "wb", ebcdic=850)
    assert (tmp_path / "out").read_bytes() == b"old"


def test_text_modes_read_and_write_the_unicode_text(tmp_path, program):
    text = utf8_text()
    (tmp_path / "in.txt").write_bytes(text)
    assert program(tmp_path, "in.txt", "packed", "-q", "-c", "-u", "-lge") == (0, None)
    packed = (tmp_path / "packed").read_bytes()
    assert program(tmp_path, "packed", "back.txt", "-q", "-d", "-u", "-lge") == (0, None)
    restored = (tmp_path / "back.txt").read_bytes().decode("utf-8")

    with narvo.open(tmp_path / "packed", "rt", country="ge") as file:
        lines = list(file)
    assert lines == restored.splitlines(keepends=True)
    with narvo.open(tmp_path / "mine", "wt", country="ge") as file:
        for line in text.decode("utf-8").splitlines(keepends=True):
            file.write(line)
    assert (tmp_path / "mine").read_bytes() == packed
    # The same through binary file objects, and exclusive creation of a text file.
    sink = io.BytesIO()
    with narvo.open(sink, "wt", country="ge") as file:
        file.write(text.decode("utf-8"))
        assert not sink.closed
    assert sink.getvalue() == packed
    with narvo.open(io.BytesIO(packed), "rt", country="ge") as file:
        assert file.read() == restored
    with narvo.open(tmp_path / "new", "xt", country="ge") as file:
        file.write(text.decode("utf-8"))
    assert (tmp_path / "new").read_bytes() == packed
    assert narvo.compress(text, unicode=True, country="ge") == packed
    assert narvo.decompress(packed, unicode=True, country="ge") == restored.encode("utf-8")


def test_text_mode_arguments():
    with pytest.raises(ValueError):
        narvo.open(io.BytesIO(), "rt", unicode=False)
    with pytest.raises(ValueError):
        narvo.open(io.BytesIO(), "rb", newline="\n")
    with pytest.raises(ValueError):
        narvo.open(io.BytesIO(), "rtb")
    with pytest.raises(ValueError):
        narvo.open(io.BytesIO(), "ab")
    with pytest.raises(TypeError):
        narvo.open(io.BytesIO(), "rt", encoding="latin-1")
    with pytest.raises(narvo.Error, match="^Invalid Mode For Unicode Text$"):
        narvo.compress(b"x", unicode=True, mode="binary")


def test_a_truncated_file_raises_the_programs_message():
    packed = (FIXTURES / "report.txt.spk").read_bytes()[:700]
    with narvo.open(io.BytesIO(packed)) as file:
        with pytest.raises(narvo.Error, match='^Input File "source" Incomplete$'):
            file.read()


def test_closed_and_wrong_direction_operations():
    file = narvo.open(io.BytesIO(), "wb")
    with pytest.raises(io.UnsupportedOperation):
        file.read()
    file.close()
    file.close()
    with pytest.raises(ValueError):
        file.write(b"x")
    reader = narvo.open(io.BytesIO(narvo.compress(b"X\r\n")))
    with pytest.raises(io.UnsupportedOperation):
        reader.write(b"x")
    reader.close()
    with pytest.raises(ValueError):
        reader.read()
