#!/usr/bin/env bash
# Runs the shot benchmark at 1920x1080 and 3840x2160, each on an Xvfb of its
# own whose process the benchmark charges for the server's share of a shot,
# and prints one table per size. Extra arguments go to quenfold_bench
# (--rounds R, --shots N, --idle-seconds S, --long N); QUENFOLD_BENCH_SIZES
# picks the sizes. Then the wlr-screencopy route at 1920x1080 in a headless
# sway session of its own (quenfold_wlr_bench; QUENFOLD_BENCH_WLR=0 leaves it
# out), charged with the compositor's share, and the portal route in a
# headless GNOME session (bench/portal_bench.py; QUENFOLD_BENCH_PORTAL=0
# leaves it out), and KWin's and the Screenshot portal's routes in a headless
# KDE Plasma session (bench/kde_bench.py; QUENFOLD_BENCH_KDE=0 leaves it out).
# Last, a night's cost: an hour at the default 3 s on each of those desktops,
# the session alone beside it and the floor's 1,200 shots, in one table
# (bench/hour_bench.py, about 20 minutes; QUENFOLD_BENCH_HOUR=0 leaves it out,
# QUENFOLD_BENCH_HOUR=only runs it alone,
# QUENFOLD_BENCH_HOUR_SECONDS sets each run's window, 120 unless told, and
# QUENFOLD_BENCH_HOUR_ROWS=FILE keeps what was measured, with its traces); the
# same switches leave a desktop out of it. --program PATH measures another
# build of the program there too, in the same sessions, before this build's.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
# Debian's Python, whose gi module the tests' drivers of GNOME's question and
# of the program's accessibility tree import.
python=/usr/bin/python3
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
shots=1
if [ "${QUENFOLD_BENCH_HOUR:-1}" = only ]; then shots=0; fi
if [ "$shots" = 1 ]; then
  for size in ${QUENFOLD_BENCH_SIZES:-1920x1080 3840x2160}; do
    QUENFOLD_SCREEN="${size}x24" bash "$root/scripts/with-xvfb.sh" "$bench" "$@"
  done
fi
if [ "$shots" = 1 ] && [ "${QUENFOLD_BENCH_WLR:-1}" != 0 ]; then
  if command -v sway >/dev/null; then
    QUENFOLD_SCREEN=1920x1080 bash "$root/scripts/with-sway.sh" "$build/bench/quenfold_wlr_bench"
  else
    echo "sway is not installed: the wlr-screencopy table stays out" >&2
  fi
fi
# The ScreenCast portal on a headless GNOME session.
if [ "$shots" = 1 ] && [ "${QUENFOLD_BENCH_PORTAL:-1}" != 0 ]; then
  if command -v mutter >/dev/null; then
    echo
    bash "$root/scripts/with-gnome.sh" "$python" "$here/portal_bench.py" "$build" 2>/dev/null
  else
    echo "mutter is not installed: the portal table stays out" >&2
  fi
fi
# KWin's route and the Screenshot portal on a headless KDE Plasma session.
if [ "$shots" = 1 ] && [ "${QUENFOLD_BENCH_KDE:-1}" != 0 ]; then
  if command -v kwin_wayland >/dev/null; then
    echo
    bash "$root/scripts/with-kde.sh" "$python" "$here/kde_bench.py" "$build" 2>/dev/null
  else
    echo "kwin_wayland is not installed: the KDE table stays out" >&2
  fi
fi

# A night's cost: each desktop in a session of its own, one JSON line per
# route into $rows, then one table of them all.
if [ "${QUENFOLD_BENCH_HOUR:-1}" != 0 ]; then
  rows=${QUENFOLD_BENCH_HOUR_ROWS:-}
  if [ -z "$rows" ]; then
    rows=$(mktemp)
    trap '[ -z "$runtime" ] || rm -rf "$runtime"; rm -f "$rows"' EXIT
  fi
  : >"$rows"
  hour=("$python" "$here/hour_bench.py" "$build")
  seconds=(--seconds "${QUENFOLD_BENCH_HOUR_SECONDS:-120}")
  args=("$@")
  for ((i = 0; i + 1 < ${#args[@]}; i++)); do
    if [ "${args[i]}" = --program ]; then seconds+=(--program "${args[i + 1]}"); fi
  done
  bash "$root/scripts/with-xvfb.sh" "${hour[@]}" x11 "${seconds[@]}" >>"$rows" ||
    echo "the hour on X11 did not run" >&2
  if [ "${QUENFOLD_BENCH_WLR:-1}" != 0 ] && command -v sway >/dev/null; then
    bash "$root/scripts/with-sway.sh" "${hour[@]}" sway "${seconds[@]}" >>"$rows" ||
      echo "the hour on sway did not run" >&2
  fi
  if [ "${QUENFOLD_BENCH_PORTAL:-1}" != 0 ] && command -v mutter >/dev/null; then
    bash "$root/scripts/with-gnome.sh" "${hour[@]}" gnome "${seconds[@]}" >>"$rows" 2>/dev/null ||
      echo "the hour on GNOME did not run" >&2
  fi
  if [ "${QUENFOLD_BENCH_KDE:-1}" != 0 ] && command -v kwin_wayland >/dev/null; then
    bash "$root/scripts/with-kde.sh" "${hour[@]}" kde "${seconds[@]}" >>"$rows" 2>/dev/null ||
      echo "the hour on KDE did not run" >&2
  fi
  echo
  echo "#### A night's cost: an hour at the default 3 s, CPU seconds an hour, $(nproc) CPUs"
  echo
  "$python" "$here/hour_bench.py" --table "$rows"
fi
