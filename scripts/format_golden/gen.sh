#!/usr/bin/env bash
# Golden tables for the formatted-record engine (runtime/records/format.cpp), made by gfortran's run-time
# library: golden.f90 writes values with many edit descriptors and reads fields back, and this script
# turns what it wrote into the fixtures the tests read:
#   runtime/records/tests/fixtures/format_out.txt  one output case per line:
#       format TAB item TAB ... TAB [record] TAB [record] ...
#     items I:<int>, R:<REAL*4 bits, hex>, D:<REAL*8 bits, hex>, L:T|F, A:<text>; each record written
#     by gfortran in brackets (trailing blanks kept).
#   runtime/records/tests/fixtures/format_in.txt   one input case per line:
#       format TAB [record] TAB kind TAB result
#     kind I, R, D, L or A<declared length>; result the value read, encoded like the items ([text] for
#     A), or ERR (iostat > 0) or END (iostat < 0).
# Needs gfortran (Debian package gfortran). Run from anywhere: scripts/format_golden/gen.sh
set -euo pipefail
usage() { echo "usage: scripts/format_golden/gen.sh"; sed -n '2,/^set /s/^# \{0,1\}//p' "${BASH_SOURCE[0]}"; }
if [ $# -gt 0 ]; then
  case "$1" in
    -h|--help) usage; exit 0 ;;
    *) echo "gen.sh: unknown argument: '$1'" >&2; usage >&2; exit 2 ;;
  esac
fi
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
fixtures="$top/runtime/records/tests/fixtures"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

gfortran -O0 -J "$work" -o "$work/golden" "$here/golden.f90"
(cd "$work" && ./golden)

{
  echo "# Output of Fortran edit descriptors as gfortran writes them; made by scripts/format_golden/gen.sh."
  awk -v TAB='\t' '
    /^#C\t/ { line = substr($0, 4); inside = 1; next }
    /^#E$/  { print line; inside = 0; next }
    inside  { line = line TAB "[" $0 "]" }
  ' "$work/out.raw"
} > "$fixtures/format_out.txt"
{
  echo "# Input with Fortran edit descriptors as gfortran reads it; made by scripts/format_golden/gen.sh."
  cat "$work/in.raw"
} > "$fixtures/format_in.txt"
echo "wrote $(($(wc -l < "$fixtures/format_out.txt") - 1)) output and $(($(wc -l < "$fixtures/format_in.txt") - 1)) input cases"
