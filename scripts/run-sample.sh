#!/usr/bin/env bash
# Set-up, build, and the main job on the bundled sample experiment.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh" plain
if [ ! -x "$top/build/powder/darvilo" ]; then
  echo "The powder preparation program is not built yet; the libraries and tests are in $top/build."
  exit 0
fi
