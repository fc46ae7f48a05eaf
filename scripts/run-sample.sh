#!/usr/bin/env bash
# Set-up, build, and the main job on the bundled sample experiment.
set -euo pipefail
usage() { echo "usage: scripts/run-sample.sh"; sed -n '2,/^set /s/^# \{0,1\}//p' "${BASH_SOURCE[0]}"; }
if [ $# -gt 0 ]; then
  case "$1" in
    -h|--help) usage; exit 0 ;;
    *) echo "run-sample.sh: unknown argument: '$1'" >&2; usage >&2; exit 2 ;;
  esac
fi
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh" plain
# The main job: DARVILO on the bundled constant-wavelength sample, in a scratch copy.
work=$(mktemp -d "${TMPDIR:-/tmp}/zelm-sample.XXXXXX")
cp "$top"/samples/cw_xray/* "$work"/
cd "$work"
export zelm="$top"
"$top/build/powder/darvilo" SICOR
echo
echo "Listing:         $work/SICOR.LST"
echo "Experiment file: $work/SICOR.EXP"
echo "Profile file:    $work/SICOR.P01"
echo "Reflection file: $work/SICOR.R01"
