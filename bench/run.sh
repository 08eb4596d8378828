#!/usr/bin/env bash
# Entry point of narvo's benchmark: installs the reference tools (compress, gzip, GNU time)
# where missing, builds narvo, narvo16, make_pack and lib_bench in build-bench (and, where
# emscripten is installed, the WebAssembly package into build-bench/web-dist), then runs
# bench.py.
#   bench/run.sh [workdir] [--large] [--rounds N] [--pin CPU] [--profile] [--keep] [--no-build]
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(cd "$here/.." && pwd)"
build="$repo/build-bench"

args=()
build_first=1
for a in "$@"; do
  if [ "$a" = "--no-build" ]; then build_first=0; else args+=("$a"); fi
done

"$repo/tools/setup.sh" bench
if [ "$build_first" = 1 ]; then
  cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
  # Only the programs: the benchmark needs no test binary.
  cmake --build "$build" -j4 --target narvo narvo16 make_pack lib_bench
  # The WebAssembly package for the rows of the library in Node, where emscripten is installed.
  if command -v em++ >/dev/null 2>&1 && command -v node >/dev/null 2>&1; then
    "$repo/web/build.sh" "$build/web-dist" >/dev/null
  fi
fi
exec python3 "$here/bench.py" --bin-dir "$build" --repo "$repo" "${args[@]}"
