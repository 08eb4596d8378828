# The module against the narvo program on the same inputs: the same compressed bytes, the same
# restored bytes, and the program's message as the text of narvo.Error.
import pytest

import narvo
from conftest import FIXTURES, SAMPLES, binary_data, huge_line_text, mixed_text

INPUTS = {
    "report.txt": lambda: (SAMPLES / "report.txt").read_bytes(),
    "mixed.txt": mixed_text,
    "data.bin": binary_data,
    "huge.txt": huge_line_text,
    "utf8.txt": lambda: "Grüße aus der Straße\nnaïve café ½ § 12\n\nÄÖÜ øre\n".encode() * 500,
    "ledger.rdw": lambda: b"".join(
        (len(r) + 4).to_bytes(2, "big") + bytes(2) + r
        for r in [bytes(range(i % 256)) * (1 + i // 97) for i in range(300)] + [b""]),
}

# (input, the program's switches, the same as keyword arguments, the decompression's).
CASES = [
    ("report.txt", [], {}, {}),
    ("mixed.txt", [], {}, {}),
    ("mixed.txt", ["-lge"], {"country": "ge"}, {"country": "ge"}),
    ("mixed.txt", ["-e273", "-a850"], {"ebcdic": 273, "ascii": 850}, {"ebcdic": 273, "ascii": 850}),
    ("mixed.txt", ["-lsp", "-a437"], {"country": "sp", "ascii": 437}, {"country": "sp", "ascii": 437}),
    ("mixed.txt", ["-f500"], {"record_length": 500}, {}),
    ("huge.txt", [], {}, {}),
    ("data.bin", ["-b"], {"mode": "binary"}, {"mode": "binary"}),
    ("data.bin", ["-b", "-f80"], {"mode": "binary", "record_length": 80}, {"mode": "binary"}),
    ("data.bin", ["-n"], {"mode": "native"}, {"mode": "native"}),
    ("utf8.txt", ["-u"], {"unicode": True}, {"unicode": True}),
    ("utf8.txt", ["-u", "-lge"], {"unicode": True, "country": "ge"},
     {"unicode": True, "country": "ge"}),
    ("utf8.txt", ["-u", "-e273"], {"unicode": True, "ebcdic": 273},
     {"unicode": True, "ebcdic": 273}),
    ("utf8.txt", ["-u", "-e1047"], {"unicode": True, "ebcdic": 1047},
     {"unicode": True, "ebcdic": 1047}),
    ("ledger.rdw", ["-r"], {"mode": "binary", "records": "rdw"},
     {"mode": "binary", "records": "rdw"}),
]


@pytest.mark.parametrize("name,switches,options,back", CASES,
                         ids=[f"{c[0]} {' '.join(c[1])}" for c in CASES])
def test_module_codes_as_the_program(tmp_path, program, name, switches, options, back):
    data = INPUTS[name]()
    (tmp_path / name).write_bytes(data)
    assert program(tmp_path, name, "packed", "-q", "-c", *switches) == (0, None)
    packed = (tmp_path / "packed").read_bytes()
    assert narvo.compress(data, **options) == packed

    back_switches = [s for s in switches if not s.startswith("-f")]
    assert program(tmp_path, "packed", "restored", "-q", "-d", *back_switches) == (0, None)
    assert narvo.decompress(packed, **back) == (tmp_path / "restored").read_bytes()


def corrupt_code():
    """A native header, then the 12-bit code 4095 where only 0 to 257 may come first."""
    return bytes([1, 137, 105, 165, 0xFF, 0xF0]) + bytes(8)


def truncated_spack():
    return (FIXTURES / "report.txt.spk").read_bytes()[:700]


def host_header_with_filler():
    """A VM host header (Format Flags bit 0x04 clear) whose Format Flags byte is 1."""
    return bytes([5, 1, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0]) + bytes(1012)


# (file content, the program's switches, keyword arguments of decompress).
FAILURES = [
    ("invalid code", corrupt_code, [], {}),
    ("truncated", truncated_spack, [], {}),
    ("filler", host_header_with_filler, ["-d"], {}),
    ("host file as native", lambda: (FIXTURES / "report.txt.spk").read_bytes(), ["-n", "-d"],
     {"mode": "native"}),
    ("native file as host binary", lambda: (FIXTURES / "data.bin.n.spk").read_bytes(),
     ["-b", "-d"], {"mode": "binary"}),
]


@pytest.mark.parametrize("_,content,switches,options", FAILURES, ids=[f[0] for f in FAILURES])
def test_failures_raise_the_programs_message(tmp_path, program, _, content, switches, options):
    (tmp_path / "in.spk").write_bytes(content())
    status, message = program(tmp_path, "in.spk", "out", "-q", *switches)
    assert status == 1 and message
    with pytest.raises(narvo.Error) as raised:
        narvo.decompress(content(), **options)
    # Buffers are named "source" in messages; a path keeps its name as the program does.
    assert str(raised.value) == message.replace('"in.spk"', '"source"')
    with pytest.raises(narvo.Error) as raised:
        narvo.decompress_file(tmp_path / "in.spk", tmp_path / "out", **options)
    assert str(raised.value) == message.replace('"in.spk"', f'"{tmp_path / "in.spk"}"')
    assert not (tmp_path / "out").exists()


def test_known_messages_of_the_program():
    """The messages above as the program's documentation writes them."""
    cases = [
        (corrupt_code(), {}, "Invalid Code In Compressed Data"),
        (truncated_spack(), {}, 'Input File "source" Incomplete'),
        (host_header_with_filler(), {}, "Invalid File Header: Non-Zero Filler 1"),
        ((FIXTURES / "report.txt.spk").read_bytes(), {"mode": "native"},
         "Invalid File Header: Narvo Version Flag"),
        (b"plain text, no header", {}, "Invalid File Header: Narvo Version Flag"),
    ]
    for data, options, message in cases:
        with pytest.raises(narvo.Error, match=f"^{message}$"):
            narvo.decompress(data, **options)


# Values the program's -e, -a, -l and -f refuse; the library names what is wrong.
BAD_OPTIONS = [
    ({"ebcdic": 850}, "Invalid EBCDIC Code Page"),
    ({"ebcdic": 0}, "Invalid EBCDIC Code Page"),
    ({"ebcdic": 2**40}, "Invalid EBCDIC Code Page"),
    ({"ascii": 37}, "Invalid ASCII Code Page"),
    ({"ascii": -437}, "Invalid ASCII Code Page"),
    ({"country": "zz"}, "Invalid Country Code"),
    ({"country": ""}, "Invalid Country Code"),
    ({"record_length": 0}, "Invalid Fixed Record Length"),
    ({"record_length": 65536}, "Invalid Fixed Record Length"),
    ({"records": "rdw"}, "Invalid Mode For Record Descriptor Words"),
    ({"ebcdic": 1047}, "Invalid EBCDIC Code Page"),
]


@pytest.mark.parametrize("options,message", BAD_OPTIONS, ids=[m for _, m in BAD_OPTIONS])
def test_bad_switch_values_raise_error(tmp_path, program, options, message):
    for call in (narvo.compress, narvo.decompress, narvo.convert):
        with pytest.raises(narvo.Error, match=f"^{message}$"):
            call(b"TEXT\r\n", **options)
    # Refused before the destination is opened: an existing one keeps its bytes.
    (tmp_path / "out").write_bytes(b"old")
    for call in (narvo.compress_file, narvo.decompress_file):
        with pytest.raises(narvo.Error, match=f"^{message}$"):
            call(FIXTURES / "report.txt.spk", tmp_path / "out", **options)
        assert (tmp_path / "out").read_bytes() == b"old"


def test_bad_switch_values_are_refused_by_the_program_too(tmp_path, program):
    (tmp_path / "in.txt").write_bytes(b"TEXT\r\n")
    for switch in ["-e850", "-e0", "-a37", "-lzz", "-f0", "-f65536"]:
        status, _ = program(tmp_path, "in.txt", "out", "-q", switch)
        assert status == 1, switch
        assert not (tmp_path / "out").exists()


def test_error_is_an_exception_of_the_package():
    assert issubclass(narvo.Error, Exception)
    with pytest.raises(narvo.Error, match="^Unable to read file header$"):
        narvo.examine(b"\x05\x01\x01")


def test_arguments_of_the_wrong_kind_are_python_errors():
    with pytest.raises(ValueError):
        narvo.compress(b"x", mode="ascii")
    with pytest.raises(ValueError):
        narvo.compress(b"x", mode="binary", records="RDW")
    with pytest.raises(TypeError):
        narvo.compress("text, not bytes")
    with pytest.raises(TypeError):
        narvo.compress(b"x", ebcdic="273")
