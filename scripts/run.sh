#!/usr/bin/env bash
# Starts the program on the current X display, or on an Xvfb of its own when
# there is none (then it says how to look at it).
set -euo pipefail
program=$1
if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  exec "$program"
fi
echo "No X display: starting the program on its own Xvfb."
echo "Take a look with: DISPLAY=<the number below> import -window root shot.png"
exec bash "$(dirname "$0")/with-xvfb.sh" bash -c 'echo "DISPLAY=$DISPLAY"; exec "$0"' "$program"
