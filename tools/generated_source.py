"""Writing a generated C++ source: to the named file, or to standard output when none is named,
so that a test can regenerate it and compare with the committed one."""

import sys


def write_generated(text, output):
    if output:
        with open(output, "w", encoding="ascii") as f:
            f.write(text)
    else:
        sys.stdout.write(text)
