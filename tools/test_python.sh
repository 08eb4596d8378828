#!/usr/bin/env bash
# Builds the Python package into a virtual environment under a build folder and runs its tests
# against the narvo program of that build:
#   tools/test_python.sh BUILD_DIR
# The environment uses the system's interpreter and its packages (pybind11, setuptools, wheel,
# pytest from tools/setup.sh); nothing is fetched from a package index.
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 BUILD_DIR" >&2
  exit 2
fi
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
python=${NARVO_PYTHON:-/usr/bin/python3}
venv=$build/python-venv

[ -x "$venv/bin/python" ] || "$python" -m venv --system-site-packages "$venv"

export NARVO_BUILD_TEMP=$build/python-build
export NARVO_BINARY=${NARVO_BINARY:-$build/narvo}
export PIP_DISABLE_PIP_VERSION_CHECK=1 PIP_ROOT_USER_ACTION=ignore PYTHONDONTWRITEBYTECODE=1
cd "$root"
"$venv/bin/python" -m pip install --quiet --no-index --no-build-isolation --force-reinstall \
  --no-deps ./python
# From the build folder, so that "import narvo" finds the installed package, not python/narvo.
cd "$build"
"$venv/bin/python" -m pytest -q -p no:cacheprovider "$root/python/tests"
