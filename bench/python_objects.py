#!/usr/bin/env python3
"""Times the Python package's incremental objects against its whole-buffer calls, as ratios
of medians over alternating rounds: Decompressor fed 64 KiB pieces and narvo.open(...).read()
against narvo.decompress, Compressor fed 64 KiB pieces against narvo.compress, on a host text
and a native corpus of 32 MiB made from the system's headers and libraries.

    build/python-venv/bin/python bench/python_objects.py [--rounds N]

Run it with the interpreter that has the package installed (the build's virtual environment
after `cmake --build build --target python_package`). A benchmark, not a test: it prints and
exits 0.
"""
import argparse
import io
import statistics
import time
from pathlib import Path

import narvo

MIB = 1024 * 1024
PIECE = 64 * 1024


def corpus(paths, size, text):
    out = bytearray()
    for root in paths:
        for path in sorted(Path(root).rglob("*")):
            if len(out) >= size:
                return bytes(out[:size])
            try:
                if not path.is_file() or path.is_symlink():
                    continue
                data = path.read_bytes()
            except OSError:
                continue
            out += data.replace(b"\n", b"\r\n") if text else data
    return bytes(out[:size])


def timed(job):
    start = time.perf_counter()
    job()
    return time.perf_counter() - start


def decompressor(packed, options):
    d = narvo.Decompressor(**options)
    chunks = [d.decompress(packed[at:at + PIECE]) for at in range(0, len(packed), PIECE)]
    assert d.eof
    return b"".join(chunks)


def compressor(data, options):
    c = narvo.Compressor(**options)
    chunks = [c.compress(data[at:at + PIECE]) for at in range(0, len(data), PIECE)]
    chunks.append(c.flush())
    out = b"".join(chunks)
    if c.header_patch is not None:  # what a seekable sink would write over the header
        offset, replacement = c.header_patch
        out = out[:offset] + replacement + out[offset + len(replacement):]
    return out


def opened(packed, options):
    opening = {("coding_mode" if k == "mode" else k): v for k, v in options.items()}
    with narvo.open(io.BytesIO(packed), **opening) as file:
        return file.read()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=5)
    rounds = parser.parse_args().rounds
    corpora = [
        ("host text", corpus(["/usr/include"], 32 * MIB, True), {}),
        ("native", corpus(["/usr/lib/x86_64-linux-gnu", "/usr/lib"], 32 * MIB, False),
         {"mode": "native"}),
    ]
    print(f"{'corpus':10} {'object':34} {'object s':>9} {'buffer s':>9} {'ratio':>6}")
    for name, data, options in corpora:
        packed = narvo.compress(data, **options)
        expected = narvo.decompress(packed, **options)
        assert decompressor(packed, options) == expected
        assert opened(packed, options) == expected
        assert compressor(data, options) == packed
        pairs = [
            ("Decompressor, 64 KiB pieces", lambda: decompressor(packed, options),
             lambda: narvo.decompress(packed, **options)),
            ("narvo.open(...).read()", lambda: opened(packed, options),
             lambda: narvo.decompress(packed, **options)),
            ("Compressor, 64 KiB pieces", lambda: compressor(data, options),
             lambda: narvo.compress(data, **options)),
        ]
        for label, job, reference in pairs:
            ratios, mine, theirs = [], [], []
            for n in range(rounds):
                first, second = (job, reference) if n % 2 == 0 else (reference, job)
                a, b = timed(first), timed(second)
                t_job, t_ref = (a, b) if n % 2 == 0 else (b, a)
                mine.append(t_job)
                theirs.append(t_ref)
                ratios.append(t_job / t_ref)
            print(f"{name:10} {label:34} {statistics.median(mine):9.3f} "
                  f"{statistics.median(theirs):9.3f} {statistics.median(ratios):6.2f}")
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
