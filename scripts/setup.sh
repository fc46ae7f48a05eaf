#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need (only those missing), then configures and
# builds. Safe to run again. The programs a user runs (build/) and the builds with the tests, whose
# programs hold the test hooks, are kept in folders apart: building the tests never changes build/.
set -euo pipefail
usage() {
  echo "usage: scripts/setup.sh [--jobs N] [plain|tests|sanitize|all]"
  sed -n '2,/^set /s/^# \{0,1\}//p' "${BASH_SOURCE[0]}"
  echo "plain (the default) builds the programs alone into build/ (no tests, no benchmarks, no test"
  echo "hooks), tests build-tests/ (the programs with the tests, their hooks and the benchmarks),"
  echo "sanitize build-san/ (the tests with the address and undefined-behaviour sanitizers), all the three."
  jobs_usage
}
refuse() { echo "setup.sh: $1" >&2; usage >&2; exit 2; }
source "$(dirname "${BASH_SOURCE[0]}")/jobs_option.bash"
take_jobs "$@"
which_builds=""
for argument in ${others[@]+"${others[@]}"}; do
  case "$argument" in
    -h|--help) usage; exit 0 ;;
    plain|tests|sanitize|all) [ -z "$which_builds" ] || refuse "unknown argument: '$argument'"
                        which_builds=$argument ;;
    *) refuse "unknown argument: '$argument'" ;;
  esac
done
which_builds=${which_builds:-plain}
top=$(cd "$(dirname "$0")/.." && pwd)

packages=(g++ cmake ninja-build make pkg-config libgtest-dev libgmock-dev googletest libbenchmark-dev giza-dev ghostscript hp2xx xvfb xdotool imagemagick
          strace exfatprogs exfat-fuse dosfstools fusefat openssh-server sshfs
          view3dscene python3 python3-numpy python3-scipy python3-gemmi python3-pycifrw python3-sympy python3-xraydb
          python3-cctbx)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

configure_and_build() {   # dir, extra cmake options...
  local dir=$1; shift
  cmake -S "$top" -B "$top/$dir" -G Ninja -DZELM_WERROR=ON "$@" >/dev/null
  cmake --build "$top/$dir" -j "$jobs"
}
# Each build's options are given in full, so that a folder configured otherwise before (build/ with the
# tests, as it once was) takes them.
programs() { configure_and_build build -DZELM_TESTS=OFF -DZELM_BENCHMARKS=OFF; }
tests() { configure_and_build build-tests -DZELM_TESTS=ON -DZELM_BENCHMARKS=ON; }
sanitize() { configure_and_build build-san -DZELM_SANITIZE=ON -DZELM_TESTS=ON -DZELM_BENCHMARKS=OFF; }
case "$which_builds" in
  plain) programs ;;
  tests) tests ;;
  sanitize) sanitize ;;
  all) programs; tests; sanitize ;;
esac
