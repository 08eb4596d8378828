# The package as it is distributed: the wheel that `pip wheel ./python` makes (the build's
# python-dist folder) installs into a fresh virtual environment without the system's packages
# and works there without the source tree; and a build without pybind11 stops with one line
# that says what to install.
import os
import subprocess
import sys
import venv
from pathlib import Path

from conftest import FIXTURES, REPOSITORY

_CHECK = """
import sys, narvo
source, packed, restored = (open(name, "rb").read() for name in sys.argv[1:])
assert narvo.compress(source) == packed
assert narvo.decompress(packed) == restored
print(narvo.__file__)
"""


def test_the_wheel_installs_into_a_fresh_environment_and_works_there(tmp_path):
    wheels = sorted(Path(os.environ["NARVO_WHEEL_DIR"]).glob("narvo-*.whl"))
    assert len(wheels) == 1
    venv.EnvBuilder(with_pip=True, system_site_packages=False).create(tmp_path / "env")
    python = str(tmp_path / "env" / "bin" / "python")
    subprocess.run([python, "-m", "pip", "install", "--quiet", "--no-index", "--no-deps",
                    str(wheels[0])], check=True,
                   env=dict(os.environ, PIP_DISABLE_PIP_VERSION_CHECK="1"))
    # Run from elsewhere with nothing of the tree on the path: only the installed files serve.
    (tmp_path / "work").mkdir()
    done = subprocess.run(
        [python, "-I", "-c", _CHECK, str(FIXTURES / "report.txt"),
         str(FIXTURES / "report.txt.spk"), str(FIXTURES / "report.txt.spk.out")],
        cwd=tmp_path / "work", stdout=subprocess.PIPE, check=True)
    location = Path(done.stdout.decode().strip()).resolve()
    assert location.is_relative_to((tmp_path / "env").resolve())
    installed = location.parent
    assert (installed / "py.typed").is_file() and (installed / "_narvo.pyi").is_file()


def test_a_build_without_pybind11_says_what_to_install(tmp_path):
    # A pybind11 that cannot be imported, ahead of the system's.
    (tmp_path / "pybind11").mkdir()
    (tmp_path / "pybind11" / "__init__.py").write_text(
        "raise ImportError(\"No module named 'pybind11'\")\n")
    done = subprocess.run([sys.executable, str(REPOSITORY / "python" / "setup.py"), "--version"],
                          cwd=tmp_path, env=dict(os.environ, PYTHONPATH=str(tmp_path)),
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
    assert done.returncode != 0
    lines = done.stderr.decode().splitlines()
    assert len(lines) == 1, lines
    assert "python3-pybind11" in lines[0] and "pip install pybind11" in lines[0]
