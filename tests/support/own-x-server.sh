#!/usr/bin/env bash
# own-x-server.sh PROGRAM [ARGS...]: runs a test program on an X server of its own, a virtual
# one (Xvfb) that picks a free display number itself. Tests that put windows on the screen,
# type into them and capture them then run side by side without seeing each other's windows.
# The server ends with the program; the exit code is the program's.
set -u
displayfile=$(mktemp)
# -noreset: the server must not reset (and refuse connections for a moment) each time its last
# client goes away, as between two runs of the viewer in one test.
Xvfb -displayfd 3 -screen 0 1920x1200x24 -nolisten tcp -noreset 3>"$displayfile" 2>/dev/null &
server=$!
trap 'kill "$server" 2>/dev/null; rm -f "$displayfile"' EXIT
# The server writes its display number once it accepts clients.
for _ in $(seq 1 1200); do
  # Whole once it ends with the newline (an empty last character to the shell).
  [ -s "$displayfile" ] && [ -z "$(tail -c 1 "$displayfile")" ] && break
  kill -0 "$server" 2>/dev/null || { echo "own-x-server.sh: Xvfb did not start" >&2; exit 1; }
  sleep 0.05
done
read -r number <"$displayfile" || { echo "own-x-server.sh: Xvfb gave no display" >&2; exit 1; }
export DISPLAY=":$number"
"$@"
