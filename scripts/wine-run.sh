#!/usr/bin/env bash
# Runs a cross-built Windows program under Wine in a given prefix: the test
# emulator of the Windows builds (CMAKE_CROSSCOMPILING_EMULATOR), and the
# prefix's set-up and tear-down for CTest's fixture.
#
#   scripts/wine-run.sh PROCESSOR PREFIX program.exe [args...]
#   scripts/wine-run.sh PROCESSOR PREFIX --fresh   a new prefix, its server kept up
#   scripts/wine-run.sh PROCESSOR PREFIX --stop    ends the prefix's server
#
# PROCESSOR is the build's: i686 runs under 32-bit Wine, x86_64 under 64-bit
# Wine (for kernels that run no 32-bit code).
set -uo pipefail
processor=$1
export WINEPREFIX=$2
shift 2
export WINEDEBUG=-all
# One locale per prefix: Wine keeps the formats it first saw, and the tests
# read file names made from the Chinese short date.
export LANG=zh_CN.UTF-8 LC_ALL=zh_CN.UTF-8
wineserver=/usr/lib/wine/wineserver
if [ "$processor" = x86_64 ]; then
  export WINEARCH=win64 WINELOADER=/usr/lib/wine/wine64
  wine=(/usr/lib/wine/wine64)
else
  export WINEARCH=win32
  wine=(wine)
fi

# Output goes into a file first: Wine's own services inherit the program's
# output and outlive it, and a reader waiting for its end would wait for them.
run_logged() {
  local log status
  log=$(mktemp /tmp/quenfold-wine-run.XXXXXX)
  timeout "${QUENFOLD_WINE_TIMEOUT:-600}" "$@" >"$log" 2>&1 </dev/null
  status=$?
  cat "$log"
  rm -f "$log"
  return $status
}

# Debian's Wine keeps a prefix's server folder in the temporary folder under
# a name the prefix records, and leaves it behind when the server ends.
forget_server() {
  local name
  name=$(cat "$WINEPREFIX/wineserver" 2>/dev/null) || return 0
  case "$name" in
    wine-*) rm -rf "${TMPDIR:-/tmp}/$name" ;;
  esac
}

case "${1:-}" in
  --fresh)
    "$wineserver" -k >/dev/null 2>&1
    forget_server
    rm -rf "$WINEPREFIX"
    run_logged "${wine[@]}" wineboot -i >/dev/null || exit 1
    "$wineserver" -w
    # Kept up between programs, so that each start is quick.
    "$wineserver" -p >/dev/null 2>&1 </dev/null
    exit 0
    ;;
  --stop)
    "$wineserver" -k >/dev/null 2>&1
    "$wineserver" -w 2>/dev/null
    forget_server
    exit 0
    ;;
esac
run_logged "${wine[@]}" "$@"
