# Several codings at once on different threads give the bytes of single runs: the library
# keeps no process-wide state, and the module releases the interpreter lock while coding.
import io
from concurrent.futures import ThreadPoolExecutor

import narvo
from conftest import FIXTURES, binary_data, mixed_text

JOBS = [
    ("compress", mixed_text(), {}),
    ("compress", mixed_text(), {"country": "ge"}),
    ("compress", mixed_text(), {"ebcdic": 500, "ascii": 850}),
    ("compress", binary_data(seed=1), {"mode": "binary", "record_length": 80}),
    ("compress", binary_data(seed=2), {"mode": "native"}),
    ("decompress", (FIXTURES / "report.txt.pack").read_bytes(), {}),
    ("decompress", (FIXTURES / "data.bin.f80.spk").read_bytes(), {"mode": "binary"}),
    ("decompress", narvo.compress(binary_data(seed=3), mode="native"), {"mode": "native"}),
]


def run(job):
    direction, data, options = job
    return getattr(narvo, direction)(data, **options)


def run_streamed(job):
    direction, data, options = job
    sink = io.BytesIO()
    getattr(narvo, direction + "_file")(io.BytesIO(data), sink, **options)
    return sink.getvalue()


def test_buffer_calls_on_many_threads_match_single_runs():
    single = [run(job) for job in JOBS]
    work = JOBS * 6
    with ThreadPoolExecutor(max_workers=8) as pool:
        results = list(pool.map(run, work))
    assert results == single * 6


def test_streamed_calls_on_many_threads_match_single_runs():
    single = [run(job) for job in JOBS]
    work = JOBS * 4
    with ThreadPoolExecutor(max_workers=8) as pool:
        results = list(pool.map(run_streamed, work))
    assert results == single * 4


def test_failures_on_other_threads_do_not_disturb_a_coding():
    good = JOBS[0]
    bad = ("decompress", b"\x01\x89\x69\xa5\xff\xf0" + bytes(8), {})

    def attempt(job):
        try:
            return run(job)
        except narvo.Error as error:
            return str(error)

    with ThreadPoolExecutor(max_workers=8) as pool:
        results = list(pool.map(attempt, [good, bad] * 16))
    assert results == [run(good), "Invalid Code In Compressed Data"] * 16


def run_incremental(job):
    direction, data, options = job
    coder = narvo.Compressor(**options) if direction == "compress" else narvo.Decompressor(
        **options)
    out = b""
    for at in range(0, len(data), 3001):
        if direction == "compress":
            out += coder.compress(data[at:at + 3001])
        elif not coder.eof:  # what follows the end is host padding
            out += coder.decompress(data[at:at + 3001])
    if direction == "compress":
        out += coder.flush()
        if coder.header_patch is not None:
            offset, replacement = coder.header_patch
            out = out[:offset] + replacement + out[offset + len(replacement):]
    return out


def test_incremental_objects_on_many_threads_match_single_runs():
    single = [run(job) for job in JOBS]
    with ThreadPoolExecutor(max_workers=8) as pool:
        results = list(pool.map(run_incremental, JOBS * 4))
    assert results == single * 4
