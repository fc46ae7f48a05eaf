#!/usr/bin/env bash
# The whole test suite from a fresh Debian machine: set-up, both builds (plain and with the address and
# undefined-behaviour sanitizers), then every test of each build.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh" all
jobs=$(nproc 2>/dev/null || echo 2)
status=0
for dir in build build-san; do
  echo "=== tests: $dir"
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir "$top/$dir" --output-on-failure -j "$jobs" || status=1
done
exit $status
