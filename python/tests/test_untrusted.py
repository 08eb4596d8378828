# Bounds on decompressing untrusted input: max_length stops the coding with narvo.Error once
# the output would pass it, in every call that decompresses, and the buffer calls hold their
# result once (no second copy of the library's output into bytes).
import io
import os
import subprocess
import sys

import pytest

import narvo
from conftest import FIXTURES

# A small input that stands for a large output: runs of one byte compress to almost nothing.
OUTPUT_SIZE = 4 * 1024 * 1024


@pytest.fixture(scope="module")
def bomb():
    return narvo.compress(bytes(OUTPUT_SIZE), mode="native")


@pytest.mark.parametrize("limit", [0, 1, 31_999, 32_000, 32_001, OUTPUT_SIZE - 1])
def test_decompress_stops_once_the_output_would_pass_max_length(bomb, limit):
    assert len(bomb) < OUTPUT_SIZE // 100
    with pytest.raises(narvo.Error, match=f"^Output Exceeds {limit} Bytes$"):
        narvo.decompress(bomb, mode="native", max_length=limit)
    with pytest.raises(narvo.Error, match=f"^Output Exceeds {limit} Bytes$"):
        narvo.convert(bomb, mode="native", max_length=limit)


def test_a_bound_at_or_above_the_output_changes_nothing(bomb):
    for limit in (OUTPUT_SIZE, OUTPUT_SIZE + 1, -1):
        assert narvo.decompress(bomb, mode="native", max_length=limit) == bytes(OUTPUT_SIZE)
    golden = (FIXTURES / "report.txt.spk").read_bytes()
    expected = (FIXTURES / "report.txt.spk.out").read_bytes()
    assert narvo.decompress(golden, max_length=len(expected)) == expected
    with pytest.raises(narvo.Error, match=f"^Output Exceeds {len(expected) - 1} Bytes$"):
        narvo.decompress(golden, max_length=len(expected) - 1)


def test_decompress_file_keeps_the_destination_when_the_bound_is_passed(tmp_path, bomb):
    (tmp_path / "bomb").write_bytes(bomb)
    (tmp_path / "out").write_bytes(b"old")
    with pytest.raises(narvo.Error, match="^Output Exceeds 100000 Bytes$"):
        narvo.decompress_file(tmp_path / "bomb", tmp_path / "out", mode="native",
                              max_length=100_000)
    assert (tmp_path / "out").read_bytes() == b"old"
    sink = io.BytesIO()
    with pytest.raises(narvo.Error, match="^Output Exceeds 100000 Bytes$"):
        narvo.decompress_file(io.BytesIO(bomb), sink, mode="native", max_length=100_000)
    assert len(sink.getvalue()) <= 100_000


# Runs in a fresh interpreter: the growth of its peak resident size while one buffer call
# decompresses 64 MiB, as a multiple of the output's size.
_PEAK = """
import resource, sys, narvo
data = open(sys.argv[1], "rb").read()
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
out = narvo.decompress(data, mode="native")
after = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
assert out == bytes(len(out))
print((after - before) * 1024 / len(out))
"""


def test_the_result_is_held_once(tmp_path):
    size = 64 * 1024 * 1024
    (tmp_path / "bomb").write_bytes(narvo.compress(bytes(size), mode="native"))
    done = subprocess.run([sys.executable, "-c", _PEAK, str(tmp_path / "bomb")],
                          stdout=subprocess.PIPE, check=True, cwd=os.getcwd())
    # Two copies (the library's buffer and bytes) are 2 and more; one, with its growth, 1.
    assert float(done.stdout) < 1.3
