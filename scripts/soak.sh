#!/usr/bin/env bash
# The long checks, kept out of `make test`: the field rules fuzz target for
# 10 million runs, and 10,000 shots of the real (release) program at 1 ms on an
# X server of its own; then the Windows program under Wine, 10,000 shots at 1 ms
# (scripts/soak-windows.sh). --short does 1 million runs, 1,000 shots and 300
# under Wine, for CI.
# Expects `make build build-test` to have run (the Makefile's soak target does).
set -euo pipefail
cd "$(dirname "$0")/.."
runs=long
shots=10000
windows_flags=()
if [ "${1:-}" = --short ]; then
  runs=1000000
  shots=1000
  windows_flags=(--short)
fi
fuzzer=${QUENFOLD_FUZZER:-build/test/tests/fuzz/field_rules_fuzz}
program=$(realpath "${QUENFOLD_PROGRAM:-build/linux/Quenfold}")

echo "== field rules fuzz target: $runs runs"
start=$(date +%s)
bash tests/fuzz/run.sh "$fuzzer" "$runs"
echo "== fuzzing took $(($(date +%s) - start)) s"

echo "== $shots shots at 1 ms"
start=$(date +%s)
(cd tests && QUENFOLD_PROGRAM="$program" QUENFOLD_SOAK_SHOTS=$shots \
  bash ../scripts/with-xvfb.sh python3 -m unittest -v soak_test)
echo "== the long run took $(($(date +%s) - start)) s"

echo "== the Windows program under Wine"
if [ "${QUENFOLD_NO_WINDOWS:-0}" = 1 ]; then
  echo "== skipped: QUENFOLD_NO_WINDOWS=1"
elif [ -x /usr/lib/wine/wine64 ] || [ -x /usr/lib/wine/wine ]; then
  bash scripts/soak-windows.sh "${windows_flags[@]}"
else
  echo "== skipped: Wine is not installed (scripts/install-deps.sh installs it)"
fi
