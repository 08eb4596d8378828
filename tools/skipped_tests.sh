#!/usr/bin/env bash
# Lists the tests that the last CTest run in a build directory skipped, each with the reason the
# test gave, from CTest's log of that run (Testing/Temporary/LastTest.log).
#
#   tools/skipped_tests.sh BUILD_DIR           list them; the exit status is 0
#   tools/skipped_tests.sh --strict BUILD_DIR  also fail (status 1) if a test was skipped for a
#                                              tool that tools/setup.sh installs (CI uses this)
#
# Tests give that reason as "<tool> is not installed (tools/setup.sh installs it)".
set -euo pipefail

strict=no
if [ "${1:-}" = "--strict" ]; then strict=yes; shift; fi
if [ $# -ne 1 ]; then
  echo "usage: tools/skipped_tests.sh [--strict] BUILD_DIR" >&2
  exit 2
fi
log="$1/Testing/Temporary/LastTest.log"
if [ ! -f "$log" ]; then
  echo "tools/skipped_tests.sh: no CTest log at $log" >&2
  exit 2
fi

# One line per skipped test: "NAME: REASON" (the lines of a reason joined by "; ").
skipped=$(awk '
  /^[0-9]+\/[0-9]+ Test: / { name = $0; sub(/^[0-9]+\/[0-9]+ Test: /, "", name); reason = ""; inReason = 0; next }
  /: Skipped$/ { inReason = 1; next }
  /^\[  SKIPPED \] / {
    if (inReason) { print name ": " (reason == "" ? "(no reason given)" : reason); inReason = 0 }
    next
  }
  /^Skip regular expression found in output/ { next }
  inReason { reason = (reason == "" ? $0 : reason "; " $0) }
' "$log")

if [ -z "$skipped" ]; then
  echo "Skipped tests: none"
  exit 0
fi
echo "Skipped tests, with their reasons:"
sed 's/^/  /' <<<"$skipped"
if [ "$strict" = yes ] && grep -q '(tools/setup.sh installs it)' <<<"$skipped"; then
  echo "Tests were skipped for tools that tools/setup.sh should have installed." >&2
  exit 1
fi
