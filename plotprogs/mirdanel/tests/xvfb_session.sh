#!/bin/sh
# One MIRDANEL session on a real X window of a virtual X server: the experiment MNF2 in the current
# directory, screen A, C and P; the contour map's cursor mode is left with the key x, a screenshot of the
# waiting map is taken, a space ends the plot, then N (no error map) and Q.
# Usage: xvfb_session.sh PROGRAM SCREENSHOT. Prints "status=N" (the program's exit status) at the end;
# the program's terminal output is in out.txt and err.txt.
set -u
program=$1
shot=$2

rm -f display.txt answers
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>display.txt 2>xvfb.log &
server=$!
i=0
while [ ! -s display.txt ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
DISPLAY=:$(head -n 1 display.txt)
export DISPLAY

mkfifo answers
"$program" MNF2 <answers >out.txt 2>err.txt &
run=$!
exec 4>answers
printf 'A\nN\n\n\nC\nP\n' >&4

window=""
i=0
while [ -z "$window" ] && [ $i -lt 150 ]; do
  window=$(xdotool search --onlyvisible --name giza 2>/dev/null | head -n 1)
  [ -z "$window" ] && sleep 0.1
  i=$((i + 1))
done
echo "window=$window"
sleep 2
xdotool mousemove 400 400
xdotool key x
sleep 1
import -window root "$shot"
xdotool key space
printf 'N\nQ\n' >&4
exec 4>&-
wait $run
status=$?
kill $server 2>/dev/null
wait $server 2>/dev/null
echo "status=$status"
