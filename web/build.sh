#!/usr/bin/env bash
# Builds the WebAssembly package of narvo with emscripten's em++:
#   web/build.sh [OUT_DIR]      (default web/dist)
# OUT_DIR becomes both the npm package "narvo" (narvo.js, narvo.wasm, narvo.d.ts, package.json)
# and the static site of the conversion page (index.html with its script, worker and style).
# NARVO_WEB_FLAGS replaces the optimisation flags (for measuring others).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
out=${1:-$here/dist}

if ! command -v em++ >/dev/null 2>&1; then
  echo "web/build.sh: emscripten is not installed (tools/setup.sh installs it)" >&2
  exit 1
fi
# Debian's emscripten runs its optimiser on the node-acorn module installed there.
export NODE_PATH=${NODE_PATH:+$NODE_PATH:}/usr/share/nodejs

version=$(sed -n 's/^project(narvo VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
[ -n "$version" ] || { echo "web/build.sh: no version in CMakeLists.txt" >&2; exit 1; }

# -O3 with SSE2 carried over to WebAssembly's SIMD: the line-end search of host text runs
# sixteen bytes at a time. Exceptions are WebAssembly's own (no JavaScript trampolines on every
# call that may throw); none leaves the shim. No file system: the module only codes memory.
flags=${NARVO_WEB_FLAGS:--O3 -msimd128 -msse2}
sources=()
for dir in common header spack pack records lib; do
  sources+=("$root"/src/$dir/*.cpp)
done
# A file of its own per run, so that a build never overwrites a module a test still reads.
mkdir -p "$out"
work=$(mktemp -d "$out/.build.XXXXXX")
trap 'rm -rf "$work"' EXIT

# shellcheck disable=SC2086
em++ -std=c++20 $flags -fwasm-exceptions -Wall -Wextra -Werror -Wno-invalid-offsetof \
  -I"$root/include" -I"$root/src" -DNARVO_VERSION="\"$version\"" \
  "${sources[@]}" "$here/narvo_web.cpp" \
  -sSTANDALONE_WASM --no-entry -sFILESYSTEM=0 -sALLOW_MEMORY_GROWTH=1 -sMAXIMUM_MEMORY=4GB \
  -o "$work/narvo.wasm"

mv "$work/narvo.wasm" "$out/narvo.wasm"
cp "$here/narvo.js" "$here/narvo.d.ts" "$root/LICENSE" "$out/"
sed "s/@VERSION@/$version/" "$here/package.json.in" >"$out/package.json"
cp "$here/app/index.html" "$here/app/app.js" "$here/app/worker.js" "$here/app/style.css" "$out/"
echo "web/build.sh: $out (narvo.wasm $(wc -c <"$out/narvo.wasm") bytes," \
  "$(gzip -9c "$out/narvo.wasm" | wc -c) gzip'd)"
