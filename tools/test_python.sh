#!/usr/bin/env bash
# Builds the Python package's wheel in a build folder (BUILD_DIR/python-dist), installs it into a
# virtual environment there and runs the package's tests against the narvo program of that build:
#   tools/test_python.sh BUILD_DIR          build, then test
#   tools/test_python.sh --build BUILD_DIR  only build (the CMake target python_package)
#   tools/test_python.sh --test BUILD_DIR [PYTEST_ARGUMENTS]
#                                           only test (the CTest tests Python.*), with the
#                                           arguments (test files of python/tests) given
# The environment uses the system's interpreter and its packages (pybind11, setuptools, wheel,
# pytest from tools/setup.sh); nothing is fetched from a package index.
set -euo pipefail

steps="build test"
case "${1:-}" in
  --build) steps=build; shift ;;
  --test) steps=test; shift ;;
esac
if [ $# -lt 1 ] || { [ $# -gt 1 ] && [ "$steps" != test ]; }; then
  echo "usage: $0 [--build|--test] BUILD_DIR [PYTEST_ARGUMENTS]" >&2
  exit 2
fi
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
shift
python=${NARVO_PYTHON:-/usr/bin/python3}
venv=$build/python-venv

export NARVO_BUILD_TEMP=$build/python-build
export NARVO_BINARY=${NARVO_BINARY:-$build/narvo}
export NARVO_WHEEL_DIR=$build/python-dist
export PIP_DISABLE_PIP_VERSION_CHECK=1 PIP_ROOT_USER_ACTION=ignore PYTHONDONTWRITEBYTECODE=1

if [[ $steps == *build* ]]; then
  [ -x "$venv/bin/python" ] || "$python" -m venv --system-site-packages "$venv"
  cd "$root"
  rm -rf "$NARVO_WHEEL_DIR"
  "$venv/bin/python" -m pip wheel --quiet --no-index --no-build-isolation --no-deps \
    --wheel-dir "$NARVO_WHEEL_DIR" ./python
  "$venv/bin/python" -m pip install --quiet --no-index --force-reinstall --no-deps \
    "$NARVO_WHEEL_DIR"/narvo-*.whl
fi
if [[ $steps == *test* ]]; then
  if ! "$venv/bin/python" -c "import narvo._narvo" 2>/dev/null; then
    echo "$0: the package is not built in $build (cmake --build $build --target python_package)" >&2
    exit 1
  fi
  # From the build folder, so that "import narvo" finds the installed package, not python/narvo.
  cd "$build"
  if [ $# -eq 0 ]; then set -- "$root/python/tests"; fi
  "$venv/bin/python" -m pytest -q -p no:cacheprovider "$@"
fi
