#!/usr/bin/env bash
# The whole test suite from a fresh Debian machine: set-up, both builds (plain and with the address and
# undefined-behaviour sanitizers), then every test of each build and a short fuzz run.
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
# A short run of the hostile-input fuzzer on the sanitizer build (about two minutes); its reproducers
# go to build-san/fuzz-findings.
echo "=== hostile input: scripts/fuzz.py on build-san"
python3 "$top/scripts/fuzz.py" --seconds 120 --jobs 4 --build "$top/build-san" \
  --out "$top/build-san/fuzz-findings" || status=1
exit $status
