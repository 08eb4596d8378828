#!/usr/bin/env bash
# Entry point of narvo's benchmark: installs the reference tools (compress, gzip, GNU time)
# where missing, builds narvo, narvo16, make_pack and lib_bench in build-bench (and, where
# emscripten is installed, the WebAssembly package into build-bench/web-dist), then runs
# bench.py. With --against REV, the narvo of that revision of the repository is built too
# (in build-bench/against-REV, from the revision's files as git has them) and timed in pairs
# beside this one's.
#   bench/run.sh [workdir] [--large] [--rounds N] [--pin CPU] [--profile] [--keep] [--no-build]
#                [--against REV]
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(cd "$here/.." && pwd)"
build="$repo/build-bench"

args=()
build_first=1
against=""
while [ $# -gt 0 ]; do
  case "$1" in
    --no-build) build_first=0 ;;
    --against)
      [ $# -ge 2 ] || { echo "bench/run.sh: --against needs a revision" >&2; exit 2; }
      against="$2"
      shift ;;
    *) args+=("$1") ;;
  esac
  shift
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
if [ -n "$against" ]; then
  commit="$(git -C "$repo" rev-parse --verify --short "$against^{commit}")" ||
    { echo "bench/run.sh: $against is no revision of $repo" >&2; exit 2; }
  earlier="$build/against-$commit"
  if [ ! -x "$earlier/build/narvo" ]; then
    rm -rf "$earlier"
    mkdir -p "$earlier/src"
    git -C "$repo" archive "$commit" | tar -x -C "$earlier/src"
    # A revision's build may look for the shared files beside its source tree.
    [ -e "$earlier/shared" ] || [ ! -d "$repo/../shared" ] || ln -s "$(cd "$repo/../shared" && pwd)" "$earlier/shared"
    cmake -S "$earlier/src" -B "$earlier/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$earlier/build" -j4 --target narvo
  fi
  args+=(--against-bin "$earlier/build/narvo" --against-name "$against")
fi
exec python3 "$here/bench.py" --bin-dir "$build" --repo "$repo" "${args[@]}"
