#!/usr/bin/env bash
# The test suite's steps for the WebAssembly package and the web page:
#   web/run_tests.sh build BUILD_DIR            builds the package into BUILD_DIR/web-dist
#   web/run_tests.sh node BUILD_DIR NARVO       runs the package's Node tests (npm test), some
#                                               comparing with the program NARVO's output
#   web/run_tests.sh page BUILD_DIR NARVO       drives the page in headless Chromium, comparing
#                                               its downloads with the program NARVO's output
# A step whose tools are missing skips (exit status 77) with the reason in the form the suite's
# skip report reads.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
step=$1
build=$(cd "$2" && pwd)
dist=$build/web-dist

skip() {
  printf '%s: Skipped\n%s is not installed (tools/setup.sh installs it)\n[  SKIPPED ] %s\n' \
    "$0" "$1" "web $step"
  exit 77
}
need_command() { command -v "$1" >/dev/null 2>&1 || skip "$2"; }

case $step in
  build)
    need_command em++ emscripten
    need_command node nodejs
    [ -f /usr/share/nodejs/acorn/package.json ] || [ -n "${NODE_PATH:-}" ] || skip node-acorn
    "$here/build.sh" "$dist"
    ;;
  node)
    need_command node nodejs
    need_command npm npm
    [ -f "$dist/narvo.wasm" ] || skip emscripten
    cd "$here"
    NARVO_WEB_DIST=$dist NARVO_PROGRAM=${3:-} npm test --silent
    ;;
  page)
    need_command node nodejs
    need_command chromium chromium
    need_command chromedriver chromium-driver
    /usr/bin/python3 -c 'import selenium' 2>/dev/null || skip python3-selenium
    [ -f "$dist/narvo.wasm" ] || skip emscripten
    /usr/bin/python3 "$here/test_page.py" "$dist" "$3" "$here/../tests/fixtures" "$build/web-screenshots"
    ;;
  *)
    echo "usage: $0 build|node|page BUILD_DIR [NARVO]" >&2
    exit 2
    ;;
esac
