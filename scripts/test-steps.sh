#!/usr/bin/env bash
# The steps of make test once everything is built, each run to its end
# whatever the others did: the machine's own tests on an Xvfb of their own,
# the Wayland session tests in a clean root of each Debian suite named
# (scripts/in-debian.sh SUITE run test, scripts/debian-sessions.sh), and the
# Windows tests (none where QUENFOLD_NO_WINDOWS=1). At the end, each step as
# passed, failed or skipped, and why; exits 1 where one failed. A skip is
# what a script says with 77: this machine cannot make roots, or the archive
# could not be reached.
#
#   bash scripts/test-steps.sh SUITE…
set -euo pipefail
cd "$(dirname "$0")/.."
words=$(mktemp -d)
trap 'rm -rf "$words"' EXIT
summary=()
failed=0

# Why a step ended as it did, from its words: a script's own "skipped: …" or
# "failed: …" with the apt errors listed before it (indented, under a line
# that ends in a colon), else the tests CTest lists as failed, else its
# status.
why() {
  local said=$1 status=$2 line errors
  line=$(grep -E ': (skipped|failed): ' "$said" | tail -n 1 | sed -E 's/^.*: (skipped|failed): //' ||
    true)
  if [ -n "$line" ]; then
    errors=$(awk '/:$/ { listed = 1; next } listed && /^  E: / { print substr($0, 3); next }
                  { listed = 0 }' "$said" | tail -n 3 | sed ':a;N;$!ba;s/\n/; /g' || true)
    [ -z "$errors" ] || line="$line: $errors"
  else
    line=$(sed -n '/The following tests FAILED:/,$p' "$said" |
      sed -nE 's/^[[:space:]]+[0-9]+ - (.*)$/\1/p' | sed ':a;N;$!ba;s/\n/; /g' || true)
    [ -z "$line" ] || line="these tests failed: $line"
  fi
  echo "${line:-exit status $status}"
}

# A step: its name, then its command, whose words go to the output as they
# come and are kept for the summary.
step() {
  local name=$1 status=0 said
  shift
  said=$words/${#summary[@]}
  echo "== $name"
  "$@" 2>&1 | tee "$said" || status=$?
  case "$status" in
    0) summary+=("passed   $name") ;;
    77) summary+=("skipped  $name: $(why "$said" "$status")") ;;
    *)
      summary+=("FAILED   $name: $(why "$said" "$status")")
      failed=1
      ;;
  esac
}

step "host tests" bash scripts/with-xvfb.sh ctest --preset test
for suite in "$@"; do
  step "$suite sessions" \
    bash scripts/in-debian.sh "$suite" run test -- bash scripts/debian-sessions.sh "$suite"
done
if [ "${QUENFOLD_NO_WINDOWS:-0}" = 1 ]; then
  summary+=("skipped  Windows tests: QUENFOLD_NO_WINDOWS=1")
else
  step "Windows tests" bash scripts/with-xvfb.sh bash scripts/test-windows.sh
fi

echo "== make test, step by step"
printf '%s\n' "${summary[@]}"
exit "$failed"
