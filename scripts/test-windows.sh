#!/usr/bin/env bash
# Builds the Windows program and its tests and runs them under Wine through
# CTest (tests/windows_tests.cmake): the core's tests cross-built, the GDI+
# writer's tests, the exe's resources read back, the GUI test that drives
# Quenfold.exe through its windows, and the fault tests that break the disk,
# the clock or the folder's name from the host side.
#
#   scripts/test-windows.sh [--screenshot FILE]
#
# Runs on $DISPLAY (make test runs it on an Xvfb of its own), or starts one.
# The x86_64 build, the Windows program, runs every test under 64-bit Wine.
# The i686 build (for 32-bit Windows) is built too and its resources read
# back; its tests run under 32-bit Wine only where the kernel runs 32-bit code.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root" || exit 1
if [ -z "${DISPLAY:-}" ]; then
  exec bash scripts/with-xvfb.sh bash "$0" "$@"
fi
screenshot=""
if [ "${1:-}" = "--screenshot" ]; then screenshot=${2:?--screenshot needs a file}; fi

# shellcheck source=scripts/wine-env.sh
. scripts/wine-env.sh
wine_choose_preset

build_preset() {  # preset
  echo "== build build/$1"
  cmake --preset "$1" >/dev/null && cmake --build --preset "$1" >"build/$1/build.log" 2>&1 ||
    { tail -n 40 "build/$1/build.log"; return 1; }
}

status=0
build_preset windows-x86_64 || exit 1
build_preset windows || exit 1
if ! command -v wine >/dev/null 2>&1; then
  # install-deps.sh said why.
  echo "note: no Wine here: of both builds only what needs no Wine runs; the Windows tests under Wine are skipped"
  ctest --preset windows-x86_64 -L host || status=1
  ctest --preset windows -L host || status=1
  exit $status
fi
ctest --preset windows-x86_64 || status=1
if wine_runs_32_bit; then
  ctest --preset windows || status=1
else
  echo "note: this kernel runs no 32-bit code: of the i686 build only what needs no Wine runs"
  ctest --preset windows -L host || status=1
fi

if [ -n "$screenshot" ]; then
  echo "== screenshot of both windows to $screenshot"
  prefix=$root/$build/wine-prefix
  run=(bash scripts/wine-run.sh "$processor" "$prefix")
  "${run[@]}" --fresh
  # Without a window manager Wine draws the frames itself when told to.
  "${run[@]}" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >/dev/null
  mkdir -p "$(dirname "$screenshot")"
  # shellcheck disable=SC1003  # a single backslash for tr
  program_win="Z:$(printf '%s' "$root/$build/Quenfold.exe" | tr / '\\')"
  if "${run[@]}" "$build/tests/windows_gui_test.exe" --show "$program_win" 'C:\quenfold show'; then
    sleep 1
    import -window root "$screenshot"
  else
    echo "could not show the windows"
  fi
  "${run[@]}" --stop
fi
exit $status
