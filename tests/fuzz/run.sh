#!/usr/bin/env bash
# Runs the field rules fuzz target over the committed corpus.
# Usage: run.sh FUZZER [short|long|RUNS]
#   short: 100,000 runs, for every test run;
#   long: 10 million runs, for the soak;
#   RUNS: that many runs.
# New inputs the fuzzer finds go to a scratch folder, so the committed corpus
# only changes by hand (copy a finding there once it has been fixed).
set -euo pipefail
fuzzer=$1
form=${2:-short}
here=$(cd "$(dirname "$0")" && pwd)
case $form in
  short) runs=100000 ;;
  long) runs=10000000 ;;
  *[!0-9]* | '') echo "usage: $0 FUZZER [short|long|RUNS]" >&2; exit 2 ;;
  *) runs=$form ;;
esac
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# A megabyte: the longest text a test pastes into a field.
status=0
"$fuzzer" -runs="$runs" -max_len=1048576 -len_control=1000 -print_final_stats=1 \
  -artifact_prefix="${QUENFOLD_FUZZ_ARTIFACTS:-$scratch}/" "$scratch" "$here/corpus" \
  >"$scratch.log" 2>&1 || status=$?
# The progress lines say little; the report of a finding and the totals stay.
grep -v -e '^#[0-9]' -e '^\s*"' "$scratch.log" | tail -n 60
rm -f "$scratch.log"
exit "$status"
