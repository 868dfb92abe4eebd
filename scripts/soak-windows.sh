#!/usr/bin/env bash
# The Windows program's long run under Wine: 10,000 shots at 1 ms (--short:
# 300), watched by tests/windows/soak_probe.cpp from a helper exe of the same
# bitness. Builds what is missing, runs on $DISPLAY or an Xvfb of its own, and
# ends with "windows soak: N passed, M failed" and a non-zero status on a
# failure.
#
#   scripts/soak-windows.sh [--short]
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root" || exit 1
shots=10000
if [ "${1:-}" = --short ]; then shots=300; fi

if [ -z "${DISPLAY:-}" ]; then
  # A shot under Wine's GDI+ costs by the screen's area (about 260 ms at
  # 1920x1080 here); what the run looks for does not depend on it.
  QUENFOLD_SCREEN=${QUENFOLD_SCREEN:-1024x768x24} exec bash scripts/with-xvfb.sh bash "$0" "$@"
fi

passed=0
failed=0
# shellcheck source=scripts/wine-env.sh
. scripts/wine-env.sh
wine_choose_preset
# Logs and a prefix of its own in the build, so that a test run beside it
# keeps its own server.
log_dir=$root/$build/soak
mkdir -p "$log_dir"
prefix=${QUENFOLD_SOAK_PREFIX:-$root/$build/wine-soak-prefix}

finish() {
  bash scripts/wine-run.sh "$processor" "$prefix" --stop
  echo "windows soak: $passed passed, $failed failed"
  [ "$failed" -eq 0 ] && [ "$passed" -gt 0 ]
  exit $?
}

echo "== build the Windows program and its soak probe ($preset)"
if ! { cmake --preset "$preset" >"$log_dir/configure.log" 2>&1 &&
       cmake --build "$build" --target Quenfold windows_soak_probe >"$log_dir/build.log" 2>&1; }; then
  tail -n 40 "$log_dir/configure.log" "$log_dir/build.log" 2>/dev/null
  failed=$((failed + 1))
  finish
fi
passed=$((passed + 1))

echo "== fresh prefix at $prefix"
bash scripts/wine-run.sh "$processor" "$prefix" --fresh

echo "== $shots shots of $build/Quenfold.exe at 1 ms under Wine"
# shellcheck disable=SC1003  # a single backslash for tr
program_win="Z:$(printf '%s' "$root/$build/Quenfold.exe" | tr / '\\')"
start=$(date +%s)
QUENFOLD_WINE_TIMEOUT=$((300 + shots / 4)) bash scripts/wine-run.sh "$processor" "$prefix" \
  "$build/tests/windows_soak_probe.exe" "$program_win" 'C:\quenfold soak' "$shots" \
  >"$log_dir/soak.log" 2>&1
status=$?
cat "$log_dir/soak.log"
echo "== the Windows long run took $(($(date +%s) - start)) s"
ok=$(grep -c '^ok - ' "$log_dir/soak.log")
bad=$(grep -c '^not ok - ' "$log_dir/soak.log")
if [ "$status" -ne 0 ] && [ "$bad" -eq 0 ]; then bad=1; fi
passed=$((passed + ok))
failed=$((failed + bad))
finish
