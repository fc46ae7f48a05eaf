#!/usr/bin/env bash
# The whole test suite from a fresh Debian machine: set-up, the three builds (build/, the programs alone
# as the README's main job builds them; build-tests/, the tests and benchmarks; build-san/, the tests
# with the address and undefined-behaviour sanitizers), then every test of each build with the tests, a
# short fuzz run, a short kill test, a short fault-injection pass, a short concurrency pass, a short kind
# sweep on the builds with the tests, whose programs hold the test hooks; and on build/ the check that its
# programs hold none and the README examples on an sshfs share that maps owners.
set -euo pipefail
usage() {
  echo "usage: scripts/test.sh [--jobs N]"
  sed -n '2,/^set /s/^# \{0,1\}//p' "${BASH_SOURCE[0]}"
  jobs_usage
  echo "The tests of each build run N at once too, the short passes at most 4."
}
refuse() { echo "test.sh: $1" >&2; usage >&2; exit 2; }
source "$(dirname "${BASH_SOURCE[0]}")/jobs_option.bash"
take_jobs "$@"
for argument in ${others[@]+"${others[@]}"}; do
  case "$argument" in
    -h|--help) usage; exit 0 ;;
    *) refuse "unknown argument: '$argument'" ;;
  esac
done
# The short passes run at most 4 sessions at once.
pass_jobs=$(( jobs < 4 ? jobs : 4 ))
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh" --jobs "$jobs" all
status=0
# The programs a user runs hold no test hook (a few seconds): no file of build/ holds a ZELM_TEST_ string,
# and the README examples of DARVILO and RASTOVE, run there with the hooks' variables set, rename and
# kill nothing (the same variables kill and rename in build-tests/).
echo "=== programs without test hooks: scripts/tests/no_test_hooks_test.py on build"
python3 "$top/scripts/tests/no_test_hooks_test.py" --build "$top/build" --test-build "$top/build-tests" || status=1
for dir in build-tests build-san; do
  echo "=== tests: $dir"
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir "$top/$dir" --output-on-failure -j "$jobs" || status=1
done
# A short run of the hostile-input fuzzer on the sanitizer build (about two minutes, outputs that lead to a
# device node and inputs without end included); its reproducers go to build-san/fuzz-findings.
echo "=== hostile input: scripts/fuzz.py on build-san"
python3 "$top/scripts/fuzz.py" --seconds 120 --jobs "$pass_jobs" --build "$top/build-san" \
  --out "$top/build-san/fuzz-findings" || status=1
# A short kill test on the test build (about a minute): every program's README session killed at random
# moments, and a sample of the sessions run next after a kill with another user's file swapped in; its
# reproducers go to build-tests/kill-findings. The gaps it lists as known do not fail it.
echo "=== kill test: scripts/killtest.py on build-tests"
python3 "$top/scripts/killtest.py" --kills 30 --jobs "$pass_jobs" --build "$top/build-tests" \
  --out "$top/build-tests/kill-findings" || status=1
# A short fault-injection pass on the test build: the first, a middle and the last write, rename, fsync,
# close, ftruncate, fchmod, flock, unlink and creating open into each file of every program's README
# session, and the opens, reads and seeks of the files it reads, made to fail; the first write into each
# file and the first call of each other kind a signal may interrupt, interrupted; each session again in a
# folder of mode 0777, where a removal first moves the name aside (those steps failed too, no private name
# left); a listing that is a named pipe or a link and short reflection files; its reproducers go to
# build-tests/fault-findings.
echo "=== fault injection: scripts/faulttest.py on build-tests"
python3 "$top/scripts/faulttest.py" --jobs "$pass_jobs" --build "$top/build-tests" \
  --out "$top/build-tests/fault-findings" || status=1
# A short concurrency pass on the test build (a minute or two): one trial of each kind of pair of programs
# on one experiment at once; its reproducers go to build-tests/concur-findings.
echo "=== two programs at once: scripts/concurtest.py on build-tests"
python3 "$top/scripts/concurtest.py" --cases short --trials 1 --jobs "$pass_jobs" --build "$top/build-tests" \
  --out "$top/build-tests/concur-findings" || status=1
# A short kind sweep on the test build (two or three minutes): each file that the README session of every
# program names, made in turn a FIFO, a folder, a dangling link, a link to itself, a file without
# permission or read-only (run as a second user), a private null or zero device, an empty file, a link
# planted by a second user in a sticky folder, and in a sticky folder the second user's own file at a fixed
# scratch name or output, or its link and FIFO swapped there during 20 runs, or its FIFO made at a new
# output after the run's look and read; and each session run through a planted folder link, with its
# standard descriptors closed, on a 251-character experiment name, and (up to 20 runs) on names through
# the second user's folder swapped for its link to a folder it may not write as each call through it is
# made; its reproducers go to build-tests/kind-findings.
echo "=== files of every kind: scripts/kindsweep.py on build-tests"
python3 "$top/scripts/kindsweep.py" --short --jobs "$pass_jobs" --build "$top/build-tests" \
  --out "$top/build-tests/kind-findings" || status=1
# The README examples on the programs of build/, as a user runs them, in a folder on an sshfs share (a few
# seconds), mounted through an sshd of the pass's own on 127.0.0.1 from a second local user (uid 1414), so
# that every file a run makes there shows another uid than the run's: each example's status, the files it
# writes, nothing else left in its folder (no private folder, scratch or lock file) and no word of "another
# user"; and RASTOVE twice in a row on one file. The mount is undone and the sshd stopped however the pass ends.
echo "=== README examples on an sshfs share: scripts/sharetest.py on build"
python3 "$top/scripts/sharetest.py" --jobs "$pass_jobs" --build "$top/build" || status=1
exit $status
