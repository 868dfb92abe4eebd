#!/usr/bin/env bash
# Runs a command on an Xvfb of its own (24-bit, 1920x1080 unless
# QUENFOLD_SCREEN says otherwise) and stops the server afterwards. The command
# finds the display in DISPLAY and the server's process in QUENFOLD_XSERVER_PID
# (the benchmark charges its CPU to the shots).
set -euo pipefail
screen=${QUENFOLD_SCREEN:-1920x1080x24}
fifo=$(mktemp -u)
mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp -noreset 3>"$fifo" >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true; wait $xvfb 2>/dev/null || true; rm -f "$fifo"' EXIT
read -r number <"$fifo"
export DISPLAY=":$number" QUENFOLD_XSERVER_PID=$xvfb
unset WAYLAND_DISPLAY
"$@"
