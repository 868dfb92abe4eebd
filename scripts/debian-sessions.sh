#!/usr/bin/env bash
# The Wayland session tests as a Debian release's desktops run them, run by
# make test inside a clean root of that release where install-deps.sh put
# make test's packages (scripts/in-debian.sh SUITE run test): the test build
# made there with the root's own Qt and compiler, warnings as errors, in a
# build folder of the release's own, then the session tests, one after
# another. A test skipped there (KDE's, where KWin composites without
# OpenGL) says why after CTest's list, which names it only as skipped.
#
#   bash scripts/in-debian.sh trixie run test -- bash scripts/debian-sessions.sh trixie
#   bash scripts/in-debian.sh forky run test -- bash scripts/debian-sessions.sh forky
#
# trixie is Debian 13 (sway 1.10, GNOME 48, Plasma 6.3: the debian13-test
# preset, build/debian13-test); forky is Debian testing (sway 1.12,
# GNOME 50, Plasma 6.7: the debian-testing-test preset,
# build/debian-testing-test).
set -euo pipefail
cd "$(dirname "$0")/.."
case "${1:-}" in
  trixie) build=debian13-test sessions=debian13-sessions ;;
  forky) build=debian-testing-test sessions=debian-testing-sessions ;;
  *)
    echo "usage: $0 trixie|forky" >&2
    exit 2
    ;;
esac
# A build folder holds one release's build: run anywhere else, it would be
# remade with another Qt.
# shellcheck source=/dev/null # the release's own
codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
if [ "$codename" != "$1" ]; then
  echo "$0: this is ${codename:-no Debian release}, not $1: run it in a clean $1 root" >&2
  exit 2
fi
cmake --preset "$build" >/dev/null
cmake --build --preset "$build"
status=0
ctest --preset "$sessions" || status=$?
grep -h "skipped '" "build/$build/Testing/Temporary/LastTest.log" 2>/dev/null |
  sed 's/^/why skipped: /' || true
exit "$status"
