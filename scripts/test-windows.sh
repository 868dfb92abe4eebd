#!/usr/bin/env bash
# Builds the Windows program (build/windows/Quenfold.exe, i686, static) and runs
# its tests under Wine in a fresh prefix:
#   - the core's test suite, cross-built;
#   - the GDI+ JPEG writer's tests (recorded calls, real files);
#   - system libraries loaded from the system folder only;
#   - the exe's resources read back field by field;
#   - the GUI test, which drives Quenfold.exe through its windows;
#   - the fault tests (tests/windows/wine_fault_test.py), which break the disk, the
#     clock or the folder's name, or plant libraries beside the program, from the
#     host side while the program runs.
# Ends with "windows: N passed, M failed" and a non-zero status on a failure.
#
#   scripts/test-windows.sh [--screenshot FILE]
#
# Uses $DISPLAY when set (make test starts an Xvfb), else starts its own Xvfb.
# Where the kernel runs no 32-bit code (no wine32), the tests run on an
# x86_64 build of the same sources under 64-bit Wine instead; the resource
# check always reads the i686 exe.
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
screenshot=""
if [ "${1:-}" = "--screenshot" ]; then screenshot=${2:?--screenshot needs a file}; fi

passed=0
failed=0
log_dir=$(mktemp -d /tmp/quenfold-windows-tests.XXXXXX)
xvfb_pid=""
export WINEPREFIX=/tmp/quenfold-wine
export WINEDEBUG=-all

finish() {
  [ -n "${wineserver:-}" ] && "$wineserver" -k >/dev/null 2>&1
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  echo "windows: $passed passed, $failed failed"
  [ "$failed" -eq 0 ] && [ "$passed" -gt 0 ]
  exit $?
}

# Counts the "ok - " / "not ok - " lines of a check log; a non-zero status
# with no failed check counts as one failure.
count_checks() {  # log status
  local ok bad
  ok=$(grep -c '^ok - ' "$1")
  bad=$(grep -c '^not ok - ' "$1")
  if [ "$2" -ne 0 ] && [ "$bad" -eq 0 ]; then bad=1; fi
  passed=$((passed + ok))
  failed=$((failed + bad))
}

# Counts GoogleTest results the same way.
count_gtest() {  # log status
  local ok bad
  ok=$(grep -c '^\[       OK \]' "$1")
  bad=$(grep -c '^\[  FAILED  \] .*([0-9]* ms)$' "$1")
  if [ "$2" -ne 0 ] && [ "$bad" -eq 0 ]; then bad=1; fi
  passed=$((passed + ok))
  failed=$((failed + bad))
}

step() { echo "== $*"; }

# --- Build the program and its tests.
step "build build/windows (i686)"
if ! { cmake --preset windows >"$log_dir/configure.log" 2>&1 &&
       cmake --build --preset windows >"$log_dir/build.log" 2>&1; }; then
  tail -n 40 "$log_dir/configure.log" "$log_dir/build.log"
  failed=$((failed + 1))
  finish
fi
passed=$((passed + 1))

# shellcheck source=scripts/wine-env.sh
. scripts/wine-env.sh
if ! wine_choose_build "$log_dir"; then
  failed=$((failed + 1))
  finish
fi
if [ "$build" != build/windows ]; then
  step "build $build (x86_64, for the tests)"
  if ! cmake --build "$build" >"$log_dir/build64.log" 2>&1; then
    tail -n 40 "$log_dir/build64.log"
    failed=$((failed + 1))
    finish
  fi
fi
program_win="Z:$(printf '%s' "$root/$build/Quenfold.exe" | tr / '\\')"

# --- Resources of the program file (no Wine needed).
step "resources of build/windows/Quenfold.exe"
/usr/bin/python3 tests/windows/check_resources.py build/windows/Quenfold.exe \
  resources/quenfold.ico src/app/identity.h >"$log_dir/resources.log" 2>&1
status=$?
cat "$log_dir/resources.log"
count_checks "$log_dir/resources.log" $status

# --- A display and a fresh prefix (made after the fonts are installed).
if [ -z "${DISPLAY:-}" ]; then
  for n in $(seq 90 110); do
    if [ ! -e "/tmp/.X$n-lock" ]; then
      Xvfb ":$n" -screen 0 1280x800x24 -nolisten tcp >"$log_dir/xvfb.log" 2>&1 &
      xvfb_pid=$!
      export DISPLAY=":$n"
      sleep 1
      break
    fi
  done
fi
if ! locale -a 2>/dev/null | grep -qix 'zh_CN.utf8'; then
  echo "note: locale zh_CN.UTF-8 is missing (scripts/install-deps.sh makes it)"
fi
# One locale per prefix: Wine keeps the formats it first saw.
export LANG=zh_CN.UTF-8 LC_ALL=zh_CN.UTF-8
step "fresh $WINEARCH prefix at $WINEPREFIX"
wine_fresh_prefix "$log_dir"

run_wine() {  # log exe args...
  local log=$1
  shift
  # Output into a file: Wine's own services inherit it and outlive the test.
  timeout 240 "${wine[@]}" "$@" >"$log" 2>&1 </dev/null
}

# --- The core's suite and the writer's tests.
step "core tests"
run_wine "$log_dir/core.log" "$build/tests/core_tests.exe"
status=$?
tail -n 3 "$log_dir/core.log"
grep '^\[  FAILED  \]' "$log_dir/core.log"
count_gtest "$log_dir/core.log" $status

step "GDI+ JPEG writer tests"
run_wine "$log_dir/writer.log" "$build/tests/windows_writer_tests.exe"
status=$?
tail -n 3 "$log_dir/writer.log"
grep '^\[  FAILED  \]' "$log_dir/writer.log"
count_gtest "$log_dir/writer.log" $status

step "system library tests"
run_wine "$log_dir/system_library.log" "$build/tests/windows_system_library_tests.exe"
status=$?
tail -n 3 "$log_dir/system_library.log"
grep '^\[  FAILED  \]' "$log_dir/system_library.log"
count_gtest "$log_dir/system_library.log" $status

# --- The GUI test.
step "GUI test"
work_unix="$WINEPREFIX/drive_c/quenfold gui"
mkdir -p "$work_unix/F 错误"
ln -s /nonexistent/quenfold "$work_unix/F 错误/images_cam"  # exists for no file operation
run_wine "$log_dir/gui.log" "$build/tests/windows_gui_test.exe" "$program_win" 'C:\quenfold gui'
status=$?
cat "$log_dir/gui.log"
count_checks "$log_dir/gui.log" $status
"$wineserver" -k >/dev/null 2>&1
"$wineserver" -p >/dev/null 2>&1

# --- Faults made from the host side: a disk that fills or goes read-only, a
# clock set back, hostile folder names for the file browser, libraries planted
# beside the program.
step "fault tests"
QUENFOLD_WINE="${wine[*]}" QUENFOLD_WIN_BUILD="$build" timeout 600 /usr/bin/python3 \
  tests/windows/wine_fault_test.py >"$log_dir/faults.log" 2>&1 </dev/null
status=$?
cat "$log_dir/faults.log"
count_checks "$log_dir/faults.log" $status
"$wineserver" -k >/dev/null 2>&1
"$wineserver" -p >/dev/null 2>&1

if [ -n "$screenshot" ]; then
  step "screenshot of both windows to $screenshot"
  mkdir -p "$(dirname "$screenshot")"
  # Without a window manager Wine draws the frames itself when told to.
  "${wine[@]}" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f \
    >"$log_dir/reg.log" 2>&1
  if run_wine "$log_dir/show.log" "$build/tests/windows_gui_test.exe" --show "$program_win" \
       'C:\quenfold show'; then
    sleep 1
    import -window root "$screenshot"
  else
    echo "could not show the windows"
  fi
fi

finish
