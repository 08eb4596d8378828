#!/usr/bin/env bash
# Installs what building and testing narvo needs on a Debian machine, where missing:
# the compiler, CMake, pkg-config (the library consumer test), GoogleTest, and clang with its
# runtime for the fuzzers.
# With "bench" it also installs what the benchmark compares against.
set -euo pipefail

packages=(g++ cmake make pkgconf libgtest-dev libgmock-dev clang libclang-rt-14-dev)
if [ "${1:-}" = "bench" ]; then packages+=(ncompress gzip time); fi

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
