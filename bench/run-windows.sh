#!/usr/bin/env bash
# What a shot of the Windows program costs under 64-bit Wine, step by step
# (bench/win32_shot_cost.cpp), at 1920x1080 and on two monitors side by side
# (1280x800 and 1024x768 on a nested Xephyr), unless sizes are given.
#
#   bash bench/run-windows.sh [WxH ...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build=build/windows-bench
cmake --preset windows-x86_64 -B "$build" -DQUENFOLD_BENCH=ON -DQUENFOLD_TESTS=OFF >/dev/null
cmake --build "$build" --target win32_shot_cost >/dev/null
prefix=/tmp/quenfold-wine-bench
run=(bash scripts/wine-run.sh x86_64 "$prefix")
exe=$build/bench/win32_shot_cost.exe
echo "Windows shot cost under Wine $(/usr/lib/wine/wine64 --version), $(nproc) CPUs"
for size in "${@:-1920x1080 two}"; do
  for s in $size; do
    if [ "$s" = two ]; then
      QUENFOLD_SCREEN=1920x1080x24 bash scripts/with-xvfb.sh bash -c '
        Xephyr :91 +xinerama -screen 1280x800 -screen 1024x768 -nolisten tcp >/dev/null 2>&1 &
        x=$!; sleep 2
        "$@" --fresh
        "$@" reg add "HKCU\Software\Wine\X11 Driver" /v UseXRandR /t REG_SZ /d N /f >/dev/null
        "$@" --stop
        DISPLAY=:91 "$@" "'"$exe"'" "C:\\bench" 20
        "$@" --stop; kill $x' bench "${run[@]}"
    else
      QUENFOLD_SCREEN=${s}x24 bash scripts/with-xvfb.sh bash -c '
        "$@" --fresh; "$@" "'"$exe"'" "C:\\bench" 20; "$@" --stop' bench "${run[@]}"
    fi
  done
done
