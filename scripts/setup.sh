#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need (only those missing), then configures and
# builds. Safe to run again.
set -euo pipefail
usage() {
  echo "usage: scripts/setup.sh [--jobs N] [plain|sanitize|all]"
  sed -n '2,/^set /s/^# \{0,1\}//p' "${BASH_SOURCE[0]}"
  echo "plain (the default) builds build/, sanitize build-san/ (address and undefined-behaviour"
  echo "sanitizers), all both."
  jobs_usage
}
refuse() { echo "setup.sh: $1" >&2; usage >&2; exit 2; }
source "$(dirname "${BASH_SOURCE[0]}")/jobs_option.bash"
take_jobs "$@"
which_builds=""
for argument in ${others[@]+"${others[@]}"}; do
  case "$argument" in
    -h|--help) usage; exit 0 ;;
    plain|sanitize|all) [ -z "$which_builds" ] || refuse "unknown argument: '$argument'"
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
case "$which_builds" in
  plain) configure_and_build build ;;
  sanitize) configure_and_build build-san -DZELM_SANITIZE=ON -DZELM_BENCHMARKS=OFF ;;
  all) configure_and_build build
       configure_and_build build-san -DZELM_SANITIZE=ON -DZELM_BENCHMARKS=OFF ;;
esac
