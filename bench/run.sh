#!/usr/bin/env bash
# Entry point of narvo's benchmark: installs the reference tools (compress, gzip, GNU time)
# where missing, builds narvo, narvo16, make_pack and lib_bench in build-bench, then runs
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
fi
exec python3 "$here/bench.py" --bin-dir "$build" --repo "$repo" "${args[@]}"
