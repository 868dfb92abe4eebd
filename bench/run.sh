#!/usr/bin/env bash
# Runs the shot benchmark at 1920x1080 and 3840x2160, each on an Xvfb of its
# own whose process the benchmark charges for the server's share of a shot,
# and prints one table per size. Extra arguments go to quenfold_bench
# (--rounds R, --shots N, --idle-seconds S, --long N); QUENFOLD_BENCH_SIZES
# picks the sizes. Then the portal route at 1920x1080 in a headless GNOME
# session (bench/portal_bench.py), where mutter is installed and
# QUENFOLD_BENCH_NO_PORTAL is unset.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${QUENFOLD_BENCH_BUILD:-$root/build/bench}
bench=$build/bench/quenfold_bench
if [ ! -x "$bench" ]; then
  echo "no $bench: build it first (cmake --preset bench && cmake --build --preset bench)" >&2
  exit 1
fi
command -v scrot >/dev/null || echo "scrot is not installed: its row stays out" >&2
echo "Quenfold shot benchmark, $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) CPUs:" \
  "$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')"
echo "Xvfb 24-bit, a photo-like screen with the program's window on it; JPEG quality 80, 4:2:0;"
echo "CPU = the process plus the X server's share (its CPU clock around each shot); medians."

runtime=
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then runtime=$(mktemp -d); export XDG_RUNTIME_DIR=$runtime; fi
trap '[ -z "$runtime" ] || rm -rf "$runtime"' EXIT
for size in ${QUENFOLD_BENCH_SIZES:-1920x1080 3840x2160}; do
  QUENFOLD_SCREEN="${size}x24" bash "$root/scripts/with-xvfb.sh" "$bench" "$@"
done
# The Wayland route: the ScreenCast portal on a headless GNOME session.
if command -v mutter >/dev/null && [ -z "${QUENFOLD_BENCH_NO_PORTAL:-}" ]; then
  echo
  bash "$root/scripts/with-gnome.sh" python3 "$here/portal_bench.py" "$build" 2>/dev/null
fi
