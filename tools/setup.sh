#!/usr/bin/env bash
# Installs what building, testing and packaging narvo need, where it is missing: with apt-get on
# Debian and Ubuntu, with dnf on Fedora and RHEL. On other systems it names what to install by
# hand and succeeds if the build's own needs (compiler, CMake, make, GoogleTest) are met.
#
# Required: a C++20 compiler, CMake, make and GoogleTest; without them the build cannot run.
# Optional: the tools some tests use (python3, groff, lintian, dpkg-dev and file for the
# packages, pkg-config for the library, pybind11, setuptools, wheel, venv, pytest and
# dask.distributed for the Python package, strace, setcap, the attribute and ACL tools and
# chattr for the tests of hostile file systems, the C library's charmaps and EBCDIC converters
# for the code page tests, clang-format for the source format test), clang with its run-time
# for the fuzzers, emscripten, Node (with npm
# and the acorn module emscripten's optimiser needs), Chromium, its WebDriver and Selenium for
# the WebAssembly package and the web page, and MinGW-w64 with Wine for the Windows build and
# its tests. A test
# that lacks one of them skips with the reason "... is not installed (tools/setup.sh installs
# it)", and .ci/run fails on such a skip.
# With "bench" it also installs what the benchmark compares against.
#
# When everything is present it only queries the package database once and installs nothing.
set -euo pipefail

want_bench=no
if [ "${1:-}" = "bench" ]; then want_bench=yes; fi

say() { printf 'tools/setup.sh: %s\n' "$*"; }

# Runs a command as root: directly, or through sudo where that exists.
as_root() {
  if [ "$(id -u)" -eq 0 ]; then
    "$@"
  elif command -v sudo >/dev/null 2>&1; then
    sudo "$@"
  else
    say "not root and no sudo: cannot run $*"
    return 1
  fi
}

# The names among "$@" that the package database does not list as installed.
missing_packages() {
  local p
  for p in "$@"; do is_installed "$p" || printf '%s\n' "$p"; done
}

if command -v apt-get >/dev/null 2>&1 && command -v dpkg-query >/dev/null 2>&1; then
  family=debian
  required=(g++ cmake make libgtest-dev libgmock-dev)
  optional=(python3 groff-base lintian dpkg-dev file pkgconf clang strace libcap2-bin attr acl
    e2fsprogs locales clang-format)
  windows=(g++-mingw-w64-x86-64-posix wine wine64)
  python=(python3-dev python3-venv python3-pytest python3-pybind11 pybind11-dev python3-setuptools
    python3-wheel python3-distributed)
  web=(emscripten node-acorn nodejs chromium chromium-driver python3-selenium)
  bench=(ncompress gzip time)
  installed_list=$(dpkg-query -W -f='${Package} ${Status}\n' 2>/dev/null | awk '/ ok installed$/ {print $1}')
  is_installed() { grep -qx -- "$1" <<<"$installed_list"; }
  refreshed=no
  refresh_index() {
    if [ "$refreshed" = no ]; then as_root apt-get update -qq || return 1; refreshed=yes; fi
  }
  install_packages() {
    DEBIAN_FRONTEND=noninteractive as_root apt-get install -y -qq --no-install-recommends "$@"
  }
  # The sanitizer run-time that clang's fuzzer builds link comes in a package of clang's version.
  clang_runtime() {
    local major
    major=$(clang -dumpversion 2>/dev/null | cut -d. -f1) || return 0
    if [ -n "$major" ]; then printf 'libclang-rt-%s-dev\n' "$major"; fi
  }
elif command -v dnf >/dev/null 2>&1 && command -v rpm >/dev/null 2>&1; then
  family=fedora
  required=(gcc-c++ cmake make gtest-devel gmock-devel)
  optional=(python3 groff-base lintian dpkg-dev file pkgconf-pkg-config clang compiler-rt strace
    libcap attr acl e2fsprogs glibc-locale-source glibc-gconv-extra clang-tools-extra)
  windows=(mingw64-gcc-c++ mingw64-winpthreads-static wine)
  python=(python3-devel python3-pytest python3-pybind11 pybind11-devel python3-setuptools
    python3-wheel python3-distributed)
  web=(emscripten nodejs chromium chromedriver python3-selenium)
  bench=(ncompress gzip time)
  is_installed() { rpm -q --quiet "$1" 2>/dev/null; }
  refresh_index() { :; }
  install_packages() { as_root dnf install -y -q "$@"; }
  clang_runtime() { :; }
else
  family=other
fi

if [ "$family" = other ]; then
  # No known package manager: check the build's own needs by their commands and headers.
  lacking=()
  if ! command -v c++ >/dev/null 2>&1 && ! command -v g++ >/dev/null 2>&1; then
    lacking+=("a C++20 compiler (g++ 11 or later)")
  fi
  command -v cmake >/dev/null 2>&1 || lacking+=("CMake 3.20 or later")
  command -v make >/dev/null 2>&1 || lacking+=("make")
  gtest=no
  for dir in /usr/include /usr/local/include; do
    if [ -f "$dir/gtest/gtest.h" ]; then gtest=yes; fi
  done
  if [ "$gtest" = no ]; then lacking+=("GoogleTest (its headers and libraries)"); fi
  say "neither apt-get nor dnf found; install by hand what this system lacks."
  for tool in python3 groff lintian dpkg-deb dpkg-shlibdeps dpkg-architecture file pkg-config clang \
    strace setcap setfattr setfacl chattr x86_64-w64-mingw32-g++-posix wine; do
    command -v "$tool" >/dev/null 2>&1 || say "optional, for some tests or the fuzzers: $tool"
  done
  say "for the Python package's tests: pybind11, setuptools, wheel, venv, pytest, dask.distributed"
  say "for the web package and page: emscripten, Node with npm, Chromium, chromedriver, Selenium"
  if [ ${#lacking[@]} -gt 0 ]; then
    for item in "${lacking[@]}"; do say "required: $item"; done
    exit 1
  fi
  say "the compiler, CMake, make and GoogleTest are present"
  exit 0
fi

mapfile -t need < <(missing_packages "${required[@]}")
if [ ${#need[@]} -gt 0 ]; then
  say "installing ${need[*]}"
  if ! refresh_index || ! install_packages "${need[@]}"; then
    say "could not install ${need[*]}; install them by hand"
    exit 1
  fi
fi

# Optional packages one by one: one that this release does not have must not stop the rest.
install_optional() {
  local p log
  refresh_index || true
  for p in "$@"; do
    if log=$(install_packages "$p" 2>&1); then
      say "installed $p"
    else
      if [ -n "$log" ]; then printf '%s\n' "$log" | tail -n 5; fi
      say "could not install $p (optional); the tests or builds that need it will not run"
    fi
  done
}

extra=("${optional[@]}" "${python[@]}" "${web[@]}" "${windows[@]}")
if [ "$want_bench" = yes ]; then extra+=("${bench[@]}"); fi
mapfile -t want < <(missing_packages "${extra[@]}")
if [ ${#want[@]} -gt 0 ]; then install_optional "${want[@]}"; fi
# npm comes with some builds of Node and as a package of its own with others.
if command -v node >/dev/null 2>&1 && ! command -v npm >/dev/null 2>&1; then
  install_optional npm
fi
if command -v clang >/dev/null 2>&1; then
  mapfile -t want < <(missing_packages $(clang_runtime))
  if [ ${#want[@]} -gt 0 ]; then install_optional "${want[@]}"; fi
fi
