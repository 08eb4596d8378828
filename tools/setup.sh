#!/usr/bin/env bash
# Installs what building and testing narvo needs on a Debian machine, where missing:
# the compiler, CMake, pkg-config (the library consumer test), GoogleTest, clang with its
# runtime for the fuzzers, and what the Python package needs.
# With "bench" it also installs what the benchmark compares against.
set -euo pipefail

packages=(g++ cmake make pkgconf libgtest-dev libgmock-dev clang libclang-rt-14-dev)
if [ "${1:-}" = "bench" ]; then packages+=(ncompress gzip time); fi
# The Python package: its build (pybind11, setuptools, the interpreter's headers) and its tests
# in a virtual environment of the system interpreter.
packages+=(python3-dev python3-venv python3-pytest python3-pybind11 pybind11-dev python3-setuptools python3-wheel)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}"
fi
