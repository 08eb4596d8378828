# The batch example python/examples/convert_many.py on 200 files: with a pool of processes and
# with a local Dask cluster of two workers, each result compared with the narvo program's.
import importlib.util
import random
import subprocess
import sys

import pytest

from conftest import REPOSITORY, binary_data

EXAMPLE = REPOSITORY / "python" / "examples" / "convert_many.py"


def make_tree(root, count=200):
    """count files in nested folders: host text of varying lines, some bare LF, some longer
    than 256 bytes."""
    rng = random.Random(9)
    names = []
    for n in range(count):
        folder = root / f"group{n % 7}" / ("deep" if n % 3 == 0 else "")
        folder.mkdir(parents=True, exist_ok=True)
        lines = [bytes(rng.choice(b"ABCDEFGH ijklmn 0123\xe4\xfc") for _ in range(rng.randrange(0, 300)))
                 + rng.choice([b"\r\n", b"\n"]) for _ in range(rng.randrange(1, 80))]
        path = folder / f"file{n:03}.txt"
        path.write_bytes(b"".join(lines))
        names.append(path.relative_to(root))
    return names


def check_against_program(program, source_root, target_root, names, switches):
    theirs = source_root.parent / "program.out"
    for name in names:
        status, message = program(source_root, str(name), str(theirs), "-q", *switches)
        assert (status, message) == (0, None), name
        assert (target_root / name).read_bytes() == theirs.read_bytes(), name


def run_example(*arguments):
    return subprocess.run([sys.executable, str(EXAMPLE), *map(str, arguments)],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)


def test_with_processes_compresses_like_the_program(tmp_path, program):
    names = make_tree(tmp_path / "in", 200)
    done = run_example(tmp_path / "in", tmp_path / "out", "--jobs", "3", "--country", "ge")
    assert done.returncode == 0, done.stderr
    assert done.stdout.decode().strip() == "200 of 200 files converted"
    check_against_program(program, tmp_path / "in", tmp_path / "out", names, ["-c", "-lge"])


def test_with_a_local_dask_cluster_of_two_workers(tmp_path, program):
    if importlib.util.find_spec("distributed") is None:
        pytest.skip("python3-distributed is not installed (tools/setup.sh installs it)")
    names = make_tree(tmp_path / "in", 200)
    done = run_example(tmp_path / "in", tmp_path / "out", "--dask", "--workers", "2")
    assert done.returncode == 0, done.stderr
    assert done.stdout.decode().strip() == "200 of 200 files converted"
    check_against_program(program, tmp_path / "in", tmp_path / "out", names, ["-c"])
    # And back: decompression of the results restores the program's decompression.
    done = run_example(tmp_path / "out", tmp_path / "back", "--dask", "--decompress")
    assert done.returncode == 0, done.stderr
    check_against_program(program, tmp_path / "out", tmp_path / "back", names, ["-d"])


def test_a_failing_file_is_reported_and_the_others_go_on(tmp_path):
    (tmp_path / "in").mkdir()
    (tmp_path / "in" / "good.spk").write_bytes(
        subprocess.run([sys.executable, "-c", "import narvo,sys; sys.stdout.buffer.write("
                        "narvo.compress(b'OK\\r\\n'))"], stdout=subprocess.PIPE,
                       check=True).stdout)
    (tmp_path / "in" / "bad.spk").write_bytes(binary_data(size=100))
    done = run_example(tmp_path / "in", tmp_path / "out", "--decompress", "--jobs", "2")
    assert done.returncode == 1
    assert "bad.spk: Invalid File Header" in done.stderr.decode()
    assert done.stdout.decode().strip() == "1 of 2 files converted"
    assert (tmp_path / "out" / "good.spk").read_bytes() == b"OK\r\n"
    assert not (tmp_path / "out" / "bad.spk").exists()
