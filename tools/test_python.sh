#!/usr/bin/env bash
# Builds the Python package into a virtual environment under a build folder and runs its tests
# against the narvo program of that build:
#   tools/test_python.sh BUILD_DIR          build, then test
#   tools/test_python.sh --build BUILD_DIR  only build (the CMake target python_package)
#   tools/test_python.sh --test BUILD_DIR   only test (the CTest test Python.Package)
# The environment uses the system's interpreter and its packages (pybind11, setuptools, wheel,
# pytest from tools/setup.sh); nothing is fetched from a package index.
set -euo pipefail

steps="build test"
case "${1:-}" in
  --build) steps=build; shift ;;
  --test) steps=test; shift ;;
esac
if [ $# -ne 1 ]; then
  echo "usage: $0 [--build|--test] BUILD_DIR" >&2
  exit 2
fi
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
python=${NARVO_PYTHON:-/usr/bin/python3}
venv=$build/python-venv

export NARVO_BUILD_TEMP=$build/python-build
export NARVO_BINARY=${NARVO_BINARY:-$build/narvo}
export PIP_DISABLE_PIP_VERSION_CHECK=1 PIP_ROOT_USER_ACTION=ignore PYTHONDONTWRITEBYTECODE=1

if [[ $steps == *build* ]]; then
  [ -x "$venv/bin/python" ] || "$python" -m venv --system-site-packages "$venv"
  cd "$root"
  "$venv/bin/python" -m pip install --quiet --no-index --no-build-isolation --force-reinstall \
    --no-deps ./python
fi
if [[ $steps == *test* ]]; then
  if ! "$venv/bin/python" -c "import narvo._narvo" 2>/dev/null; then
    echo "$0: the package is not built in $build (cmake --build $build --target python_package)" >&2
    exit 1
  fi
  # From the build folder, so that "import narvo" finds the installed package, not python/narvo.
  cd "$build"
  "$venv/bin/python" -m pytest -q -p no:cacheprovider "$root/python/tests"
fi
