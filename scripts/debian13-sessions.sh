#!/usr/bin/env bash
# The Wayland session tests as Debian 13's desktops run them (sway 1.10,
# GNOME 48, Plasma 6), run by make test inside a clean Debian 13 root where
# install-deps.sh put make test's packages (scripts/in-debian.sh trixie run
# test): the test build made there with the root's own Qt and compiler,
# warnings as errors (build/debian13-test), then the session tests, one after
# another. A test skipped there (KDE's, where KWin composites without OpenGL)
# says why after CTest's list, which names it only as skipped.
#
#   bash scripts/in-debian.sh trixie run test -- bash scripts/debian13-sessions.sh
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset debian13-test >/dev/null
cmake --build --preset debian13-test
status=0
ctest --preset debian13-sessions || status=$?
grep -h "skipped '" build/debian13-test/Testing/Temporary/LastTest.log 2>/dev/null |
  sed 's/^/why skipped: /' || true
exit "$status"
