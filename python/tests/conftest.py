# Shared pieces of the package's tests: where the golden files are, the narvo program to
# compare with (NARVO_BINARY, set by the test script; the tests that need it fail without it)
# the inputs several tests code and the two ways a destination path is written.
import os
import random
import re
import shutil
import subprocess
from pathlib import Path

import pytest

import narvo

REPOSITORY = Path(__file__).resolve().parents[2]
FIXTURES = Path(os.environ.get("NARVO_FIXTURES", REPOSITORY / "tests" / "fixtures"))
SAMPLES = REPOSITORY / "samples"
# The other user of the tests that act as two (nobody).
NOBODY = 65534

# The program ends a failed run with one banner line around its message.
_BANNER = re.compile(r'\*\*\* (.*), use "-h" for help \*\*\*')


@pytest.fixture(scope="session")
def program():
    """Runs the narvo program in a directory (as the user given, or the caller); returns (exit
    status, the message of its banner line or None)."""
    binary = os.environ.get("NARVO_BINARY")
    if not binary:
        pytest.fail("NARVO_BINARY must name the narvo program built from this tree")

    def run(directory, *args, user=None):
        as_user = {} if user is None else {"user": user, "group": user, "extra_groups": []}
        done = subprocess.run([binary, *map(str, args)], cwd=directory, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, check=False, **as_user)
        found = _BANNER.search(done.stdout.decode("latin-1"))
        return done.returncode, found.group(1) if found else None

    return run


def mixed_text():
    """CR LF and bare LF lines with bytes above 127 (where code pages differ), one line of
    300 bytes (longer than the 256 a header holds before the end of the coding) and tabs."""
    rng = random.Random(12)
    lines = []
    for number in range(400):
        width = rng.randrange(0, 90)
        line = bytes(rng.choice(b"abcdefghij KLMNOP 0123\t\xe4\xf6\xfc\xdf\x84\x94\x81\xe1")
                     for _ in range(width))
        lines.append(line + (b"\r\n" if number % 3 else b"\n"))
    lines.insert(200, b"x" * 300 + b"\r\n")
    return b"".join(lines)


def short_text():
    """Lines of at most 80 bytes: the header's record length needs no update afterwards."""
    return b"".join(b"LINE %04d OF A SHORT REPORT\r\n" % n for n in range(2000))


def binary_data(size=150_000, seed=5):
    """Bytes of every value with repeats, so that the dictionary fills and recycles."""
    rng = random.Random(seed)
    words = [bytes(rng.randrange(256) for _ in range(rng.randrange(1, 12))) for _ in range(300)]
    out = bytearray()
    while len(out) < size:
        out += rng.choice(words) if rng.random() < 0.8 else bytes([rng.randrange(256)])
    return bytes(out[:size])


def huge_line_text():
    """A line of 70,000 bytes between short ones: the record length then needs the header's
    long field as well."""
    return b"FIRST\r\n" + b"0123456789" * 7000 + b"\r\nLAST\r\n"


def need_tool(name):
    if shutil.which(name) is None:
        pytest.skip(f"{name} is not installed (tools/setup.sh installs it)")


# The two ways a destination path is written: a coding of files and the file object.
def write_by_compress_file(source, target):
    narvo.compress_file(source, target)


def write_by_open(source, target):
    data = Path(source).read_bytes()
    with narvo.open(target, "wb") as file:
        file.write(data)


WRITERS = [write_by_compress_file, write_by_open]
WRITER_IDS = ["compress_file", "open"]
