#!/usr/bin/env bash
# Starts the program on the current desktop: an X display, or a Wayland
# session without one (the program then opens Wayland windows); where there
# is neither, on an Xvfb of its own (then it says how to look at it).
set -euo pipefail
program=$1
if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  exec "$program"
fi
if [ -z "${DISPLAY:-}" ] && [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "$program"
fi
echo "No desktop: starting the program on its own Xvfb."
echo "Take a look with: DISPLAY=<the number below> import -window root shot.png"
exec bash "$(dirname "$0")/with-xvfb.sh" bash -c 'echo "DISPLAY=$DISPLAY"; exec "$0"' "$program"
