#!/usr/bin/env bash
# Runs a command in a headless KDE Plasma session of its own (Plasma 5.27 or
# 6, whichever KWin is installed) and tears the session down afterwards:
# kwin_wayland on its virtual backend (one output, 1920x1080 unless
# QUENFOLD_SCREEN says WxH; QUENFOLD_OUTPUTS=N makes N of them, side by side,
# which kscreen-doctor can move) with Xwayland, composited with OpenGL through
# Mesa's software renderer (KWin 6 does so only on a DRM render node, and
# composites in software without one: ask KWin's /Compositor); PipeWire; and
# the desktop portal with its KDE backend only, whose dialogs load as on a
# real Plasma. kwin
# accepts fake input from any client (tests/tools/kwin_fake_input.cpp), and
# what its scripts print lands in the session's log.
# --screenshot-anyone lets every program take the screen through kwin's
# ScreenShot2 interface, not only those a .desktop file authorizes.
# --software composites in software (QPainter), as KWin does where it has no
# OpenGL.
# --lock-screen leaves kwin its own lock screen (org.freedesktop.ScreenSaver
# on the session bus locks it), with a system bus of the session's own on
# which python-dbusmock stands in for logind (tests/tools/logind_standin.py):
# the locker sets its session's LockedHint there, and the session's Unlock
# signal, which a test sends through the stand-in's Unlock, unlocks it.
#
#   bash scripts/with-kde.sh [--screenshot-anyone] [--software] [--lock-screen] COMMAND…
#
# The command finds the session in WAYLAND_DISPLAY, DISPLAY (Xwayland),
# DBUS_SESSION_BUS_ADDRESS (a bus of its own), XDG_CURRENT_DESKTOP=KDE,
# KDE_SESSION_VERSION (KWin's, 5 or 6) and a HOME of its own; the compositor's
# process in QUENFOLD_COMPOSITOR_PID; with --lock-screen, the system bus in
# DBUS_SYSTEM_BUS_ADDRESS. The session's log is $QUENFOLD_SESSION_LOG, shown
# when the command fails.
#
# Everything runs in namespaces of its own (process ids, mounts, network):
# whatever the session starts, D-Bus-activated services included, dies with
# it, and its /tmp (scripts/session.sh), X display and sockets meet nobody
# else's. Needs root, or unprivileged user namespaces.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
self="$here/$(basename "$0")"

if [ "${1:-}" != --inside ]; then
  anyone=0 lock=0 compose=O2
  while :; do
    case "${1:-}" in
      --screenshot-anyone) anyone=1 ;;
      --software) compose=Q ;;
      --lock-screen) lock=1 ;;
      *) break ;;
    esac
    shift
  done
  flags=(--pid --fork --kill-child --mount-proc --mount --net)
  if [ "$(id -u)" -ne 0 ]; then flags+=(--user --map-root-user); fi
  # The command's output goes straight to ours, past the session's log.
  exec 3>&1 4>&2
  exec unshare "${flags[@]}" bash "$self" --inside "$anyone" "$lock" "$compose" "$@"
fi
anyone=$2 lock=$3 compose=$4
shift 4

# shellcheck source=scripts/session.sh
. "$here/session.sh"
session_begin kde KDE private
unset QT_QPA_PLATFORM

bus='' pipewire='' compositor='' system_bus='' logind=''
# shellcheck disable=SC2317  # called by the trap
teardown() {
  [ -z "$compositor" ] || kill "$compositor" 2>/dev/null || true
  [ -z "$compositor" ] || wait "$compositor" 2>/dev/null || true
  [ -z "$pipewire" ] || kill "$pipewire" 2>/dev/null || true
  [ -z "$bus" ] || kill "$bus" 2>/dev/null || true
  [ -z "$logind" ] || kill "$logind" 2>/dev/null || true
  [ -z "$system_bus" ] || kill "$system_bus" 2>/dev/null || true
  # The portal has the document store mounted in the runtime folder.
  session_remove "$runtime"
}
trap teardown EXIT

# The installed kwin_wayland carries a file capability; where the bounding set
# lacks it (a container), exec fails, and a plain copy of it runs instead.
kwin=kwin_wayland
if ! kwin_wayland --help >/dev/null 2>&1; then
  mkdir "$runtime/bin"
  cp "$(command -v kwin_wayland)" "$runtime/bin/kwin_wayland"
  kwin=$runtime/bin/kwin_wayland
fi
# Plasma's programs (the portal among them, which KWin 6 starts as it starts)
# read the session's Plasma version here: that of the KWin that runs, 5 or 6,
# told by the KWin library it loads (kwin_wayland --version cannot start
# outside a session).
KDE_SESSION_VERSION=$(ldd "$(command -v "$kwin")" | sed -n 's/^[[:space:]]*libkwin\.so\.\([0-9]*\) .*/\1/p' | head -n1)
if [ -z "$KDE_SESSION_VERSION" ]; then
  echo "$kwin loads no KWin library: which Plasma it belongs to is unknown" >&2
  exit 1
fi
export KDE_FULL_SESSION=true KDE_SESSION_VERSION

# KWin's locker looks for its logind session as it starts: it sets the
# session's LockedHint, and obeys its Unlock signal, the one way to unlock it
# here, where nobody types a password into its greeter. So a system bus of the
# session's own, with logind stood in, comes first. The stand-in is Debian's
# python-dbusmock, for Debian's own interpreter.
if [ "$lock" = 1 ]; then
  dbus-daemon --session --address="unix:path=$runtime/system_bus" --nofork --nopidfile \
    >>"$QUENFOLD_SESSION_LOG" 2>&1 &
  system_bus=$!
  export DBUS_SYSTEM_BUS_ADDRESS=unix:path=$runtime/system_bus
  for _ in $(seq 100); do
    [ -S "$runtime/system_bus" ] && break
    sleep 0.02
  done
  /usr/bin/python3 -m dbusmock --system --template "$here/../tests/tools/logind_standin.py" \
    >>"$QUENFOLD_SESSION_LOG" 2>&1 &
  logind=$!
  # The stand-in owns its name before its template has made the session.
  for _ in $(seq 600); do
    gdbus call --system --dest org.freedesktop.login1 --object-path /org/freedesktop/login1 \
      --method org.freedesktop.login1.Manager.GetSessionByPID $$ >/dev/null 2>&1 && break
    kill -0 "$logind" 2>/dev/null || break
    sleep 0.05
  done
  if ! gdbus call --system --dest org.freedesktop.login1 --object-path /org/freedesktop/login1 \
    --method org.freedesktop.login1.Manager.GetSessionByPID $$ >/dev/null 2>&1; then
    echo "the stand-in for logind did not start; the session's log:" >&2
    tail -n 40 "$QUENFOLD_SESSION_LOG" >&2
    exit 1
  fi
fi

# A session bus of its own, its complaints in the session's log.
dbus-daemon --session --address="unix:path=$runtime/bus" --nofork --nopidfile \
  >>"$QUENFOLD_SESSION_LOG" 2>&1 &
bus=$!
export DBUS_SESSION_BUS_ADDRESS=unix:path=$runtime/bus
for _ in $(seq 100); do
  [ -S "$runtime/bus" ] && break
  sleep 0.02
done

# The desktop portal starts every installed backend that offers settings,
# whatever its desktop: it sees the KDE one alone.
mkdir "$runtime/portals"
cp /usr/share/xdg-desktop-portal/portals/kde.portal "$runtime/portals/"
export XDG_DESKTOP_PORTAL_DIR=$runtime/portals
screen=${QUENFOLD_SCREEN:-1920x1080}
screen=${screen%x24}
socket=quenfold-kde-$$
# Whatever the bus starts finds the session in its environment from KWin's
# first call on: KWin 6 starts the desktop portal as it starts, and Plasma 6's
# portal, started without a Wayland display, aborts ("Failed to create
# wl_display") and answers nothing.
export WAYLAND_DISPLAY=$socket
activation=(WAYLAND_DISPLAY XDG_CURRENT_DESKTOP XDG_SESSION_TYPE XDG_RUNTIME_DIR HOME
  XDG_DESKTOP_PORTAL_DIR KDE_FULL_SESSION KDE_SESSION_VERSION)
if [ "$lock" = 1 ]; then activation+=(DBUS_SYSTEM_BUS_ADDRESS); fi
dbus-update-activation-environment "${activation[@]}" >>"$QUENFOLD_SESSION_LOG" 2>&1

# KWin 6 connects to PipeWire as it starts, for its screen casts, and does
# without when PipeWire comes later ("Failed to connect PipeWire context").
pipewire >>"$QUENFOLD_SESSION_LOG" 2>&1 &
pipewire=$!
for _ in $(seq 200); do
  [ -S "$runtime/pipewire-0" ] && break
  sleep 0.05
done

kwin_env=(KWIN_COMPOSE="$compose" KWIN_WAYLAND_NO_PERMISSION_CHECKS=1)
if [ "$anyone" = 1 ]; then kwin_env+=(KWIN_SCREENSHOT_NO_PERMISSION_CHECKS=1); fi
kwin_env+=(QT_LOGGING_RULES=kwin_scripting.debug=true)
kwin_flags=(--virtual --width "${screen%x*}" --height "${screen#*x}" --socket "$socket" --xwayland
  --no-global-shortcuts --no-kactivities --output-count "${QUENFOLD_OUTPUTS:-1}")
if [ "$lock" != 1 ]; then kwin_flags+=(--no-lockscreen); fi
env "${kwin_env[@]}" "$kwin" "${kwin_flags[@]}" >>"$QUENFOLD_SESSION_LOG" 2>&1 &
compositor=$!
export QUENFOLD_COMPOSITOR_PID=$compositor

# How KWin composites, from KWin itself: "gl2" or "gles" with OpenGL;
# "qpainter" where it fell back to software (KWin 6 on a machine without a DRM
# render node), and there it offers neither the screenshot service nor a
# screen cast that works.
compositing() {
  gdbus call --session --dest org.kde.KWin --object-path /Compositor --method \
    org.freedesktop.DBus.Properties.Get org.kde.kwin.Compositing compositingType 2>/dev/null |
    sed -n "s/^(<'\(.*\)'>,)\$/\1/p"
}
# The X display comes last; the screenshot service with OpenGL compositing.
for _ in $(seq 600); do
  if [ -S "$runtime/$socket" ] && [ -n "$(ls /tmp/.X11-unix)" ]; then
    case "$(compositing)" in
      gl2 | gles)
        gdbus introspect --session --dest org.kde.KWin.ScreenShot2 \
          --object-path /org/kde/KWin/ScreenShot2 >/dev/null 2>&1 && break
        ;;
      '') ;;
      *) break ;;
    esac
  fi
  kill -0 "$compositor" 2>/dev/null || break
  sleep 0.05
done
if [ -z "$(ls /tmp/.X11-unix)" ] || [ -z "$(compositing)" ]; then
  echo "kwin did not start; the session's log:" >&2
  tail -n 40 "$QUENFOLD_SESSION_LOG" >&2
  exit 1
fi
displays=(/tmp/.X11-unix/X*)
export DISPLAY=:${displays[0]##*/X}
dbus-update-activation-environment DISPLAY >>"$QUENFOLD_SESSION_LOG" 2>&1
session_wait_portal

session_run "$@"
exit "$status"
