# The golden files through the module: the same bytes for the same input and options, and the
# listed results when decompressing them (the table of the fixtures' README).
import struct

import pytest

import narvo
from conftest import FIXTURES

# (source, compressed golden file, options of its compression, options of its decompression);
# the PACK files have no source to compress from.
CASES = [
    ("report.txt", "report.txt.spk", {}, {}),
    ("report.txt", "report.txt.f500.spk", {"record_length": 500}, {}),
    ("data.bin", "data.bin.spk", {"mode": "binary"}, {"mode": "binary"}),
    ("data.bin", "data.bin.f80.spk", {"mode": "binary", "record_length": 80}, {"mode": "binary"}),
    ("data.bin", "data.bin.n.spk", {"mode": "native"}, {"mode": "native"}),
    ("ab.bin", "ab.bin.n.spk", {"mode": "native"}, {"mode": "native"}),
    ("runs.bin", "runs.bin.n.spk", {"mode": "native"}, {"mode": "native"}),
    (None, "report.txt.pack", None, {}),
    (None, "data.bin.f80.pack", None, {"mode": "binary"}),
]


def read(name):
    return (FIXTURES / name).read_bytes()


@pytest.mark.parametrize("source,golden,options,_", [c for c in CASES if c[0]], ids=lambda v: v)
def test_compress_writes_the_golden_bytes(source, golden, options, _):
    assert narvo.compress(read(source), **options) == read(golden)


@pytest.mark.parametrize("_s,golden,_o,options", CASES, ids=lambda v: v)
def test_decompress_restores_the_listed_result(_s, golden, _o, options):
    assert narvo.decompress(read(golden), **options) == read(golden + ".out")


@pytest.mark.parametrize("_s,golden,_o,options", CASES, ids=lambda v: v)
def test_narvo_open_reads_the_listed_result(_s, golden, _o, options):
    opening = {("coding_mode" if k == "mode" else k): v for k, v in options.items()}
    with narvo.open(FIXTURES / golden, "rb", **opening) as file:
        assert file.read() == read(golden + ".out")


@pytest.mark.parametrize("_s,golden,_o,options", CASES, ids=lambda v: v)
def test_convert_chooses_decompression_from_the_header(_s, golden, _o, options):
    data = read(golden)
    result = narvo.convert(data, **options)
    assert result.data == read(golden + ".out")
    assert result.direction == "decompress"
    assert result.format == ("pack" if golden.endswith(".pack") else "spack")
    if data[0] == 1:  # a native header
        assert (result.mode, result.record_format, result.record_length) == ("native", "variable", 0)
    else:
        # Host headers: byte 1 is 1 for variable records, bytes 2-3 the record length.
        assert result.record_format == ("variable" if data[1] == 1 else "fixed")
        assert result.record_length == struct.unpack(">H", data[2:4])[0]
        assert result.mode == options.get("mode", "text")


def test_convert_compresses_what_has_no_header():
    text = read("report.txt")
    result = narvo.convert(text)
    assert result.data == read("report.txt.spk")
    assert (result.direction, result.format, result.mode) == ("compress", "spack", "text")


@pytest.mark.parametrize("golden", ["report.txt.spk", "report.txt.f500.spk", "data.bin.f80.spk",
                                    "data.bin.n.spk", "report.txt.pack"])
def test_examine_gives_the_header_fields(golden):
    data = read(golden)
    info = narvo.examine(data)
    assert info["bytes"] == data[:12]
    assert info["version_label"] == data[0]
    assert info["valid"] is True
    if data[0] == 1:
        assert info["kind"] == "native"
        assert info["validation_flags"] == (137, 105, 165)
        assert info["verdict"] == "Header Indicates Native Univeral Binary Format"
    else:
        assert info["kind"] == "host"
        assert info["validation_flags"] is None  # bytes 1 to 3 are host fields here
        assert info["variable_block_flag"] == data[1]
        assert info["record_length"] == struct.unpack(">H", data[2:4])[0]
        assert info["mvs_form"] is False
        assert info["long_record_length"] == struct.unpack(">i", data[8:12])[0]
        form = "(SPACK" if data[0] == 5 else "(PACK"
        assert info["verdict"] == f'Header Indicates Compatible VM Host "{form}" Format'
        assert len(info["lines"]) == 7


def test_examine_of_plain_text_is_invalid():
    info = narvo.examine(b"This is text, not a header")
    assert info["kind"] == "invalid"
    assert info["valid"] is False
    assert info["verdict"] == "Version Label Flag Is Invalid"


def test_any_contiguous_bytes_like_object_is_input():
    text = read("report.txt")
    for data in (bytearray(text), memoryview(text), memoryview(b"--" + text)[2:]):
        assert narvo.compress(data) == read("report.txt.spk")
    assert narvo.examine(bytearray(read("report.txt.pack")))["version_label"] == 2
    with pytest.raises(BufferError):
        narvo.compress(memoryview(text)[::2])
