#!/usr/bin/env bash
# Runs a command in a GNOME session as a person has it, not headless, and
# tears the session down afterwards: gnome-shell nested as a window on an
# Xvfb of its own (with GLX, drawn by Mesa's software renderer), one monitor
# of 1280x720 unless QUENFOLD_SCREEN says WxH, and its Xwayland; PipeWire and
# WirePlumber; the desktop portal with its GNOME backend. A headless shell
# never locks the way a person's does: only a shell that is not headless
# inhibits mutter's remote access in its lock screen, which ends every screen
# cast, and it builds a lock screen at all only where logind and a display
# manager answer on the system bus. Here python-dbusmock stands in for both
# on a system bus of the session's own (tests/tools/logind_standin.py,
# tests/tools/gdm_standin.py): the shell sets its session's LockedHint there,
# and obeys the session's Unlock signal, the one way to unlock it where
# nobody types a password into its greeter.
#
#   bash scripts/with-gnome-shell.sh COMMAND…
#
# Where the installed gnome-shell has no --nested (GNOME 49 on), it says so
# and ends with 77 (CTest's skip) without running the command.
#
# Locking: org.gnome.ScreenSaver.Lock on the session bus. Unlocking: the
# Unlock method of the stand-in's session, $QUENFOLD_LOGIN_SESSION on the
# system bus, which sends the session's Unlock signal (`loginctl
# unlock-session`). The command finds the session in WAYLAND_DISPLAY,
# DISPLAY (the shell's Xwayland), XAUTHORITY, DBUS_SESSION_BUS_ADDRESS,
# DBUS_SYSTEM_BUS_ADDRESS and XDG_SESSION_ID; the Xvfb the shell is drawn on
# in QUENFOLD_HOST_DISPLAY (`import -display "$QUENFOLD_HOST_DISPLAY"
# -window root` shows what a person would see); the shell's process in
# QUENFOLD_COMPOSITOR_PID and PipeWire's in QUENFOLD_PIPEWIRE_PID. The shell
# runs with --unsafe-mode: org.gnome.Shell.Eval answers. The session's log is
# $QUENFOLD_SESSION_LOG, shown when the command fails.
#
# Everything runs in namespaces of its own (process ids, mounts, network):
# whatever the session starts, D-Bus-activated services included, dies with
# it, and its /tmp (scripts/session.sh), X displays and sockets meet nobody
# else's. Needs root, or unprivileged user namespaces.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
self="$here/$(basename "$0")"

if [ "${1:-}" != --inside ]; then
  # GNOME 49 replaced --nested by a development kit whose viewer shows a
  # headless shell's virtual monitor, and a headless shell never ends a cast
  # at its lock. 77 is CTest's skip (SKIP_RETURN_CODE), the line unittest's
  # form, which scripts/debian-sessions.sh shows.
  if ! gnome-shell --help 2>/dev/null | grep -q -- '--nested'; then
    echo "skipped 'gnome-shell $(gnome-shell --version 2>/dev/null | awk '{print $3}') has no --nested: no shell that is not headless can run here'" >&2
    exit 77
  fi
  flags=(--pid --fork --kill-child --mount-proc --mount --net)
  if [ "$(id -u)" -ne 0 ]; then flags+=(--user --map-root-user); fi
  # The command's output goes straight to ours, past the session's log.
  exec 3>&1 4>&2
  # Now and then the nested shell stops for good right after it asks logind
  # for its lock inhibitor, and never answers (not understood; a second shell
  # in the same session dies at once). A session whose shell never answered
  # (75) is made anew, once.
  for attempt in 1 2; do
    status=0
    unshare "${flags[@]}" bash "$self" --inside "$@" || status=$?
    if [ "$status" != 75 ] || [ "$attempt" = 2 ]; then exit "$status"; fi
    echo "gnome-shell never answered: the session is made anew, once" >&2
  done
fi
shift

# shellcheck source=scripts/session.sh
. "$here/session.sh"
session_begin gnome-shell GNOME private
# GTK 4 puts its windows on the accessibility bus unless told not to.
unset GTK_A11Y
started=$SECONDS

# The namespace's first process (unshare's child) ends them all as it ends;
# the folders are removed here.
trap 'session_remove "$runtime"' EXIT

# Says why the session failed, with its log, and ends with status $2 (1).
fail() {
  echo "$1; the session's log:" >&2
  tail -n 40 "$QUENFOLD_SESSION_LOG" >&2
  exit "${2:-1}"
}

# Waits for a bus's socket to be there (the daemon makes it as it starts).
wait_socket() {
  for _ in $(seq 200); do
    [ -S "$1" ] && return 0
    sleep 0.05
  done
  fail "no socket $1"
}

# The shell takes logind for there only where /run/systemd/seats is (its
# LoginManager's haveSystemd), and builds no lock screen without it. A clean
# Debian root has a bare /run: there the session's own /run gets one, over
# the machine's, in the session's mount namespace alone.
if [ ! -e /run/systemd/seats ]; then
  mkdir "$runtime/run-upper" "$runtime/run-work"
  mount -t overlay overlay \
    -o "lowerdir=/run,upperdir=$runtime/run-upper,workdir=$runtime/run-work" /run
  mkdir -p /run/systemd/seats
fi

# The system bus first: the shell looks for its login session as it starts.
dbus-daemon --session --address="unix:path=$runtime/system_bus" --nofork --nopidfile \
  >>"$QUENFOLD_SESSION_LOG" 2>&1 &
wait_socket "$runtime/system_bus"
export DBUS_SYSTEM_BUS_ADDRESS=unix:path=$runtime/system_bus
# Debian's python-dbusmock, for Debian's own interpreter.
/usr/bin/python3 -m dbusmock --system --template "$here/../tests/tools/logind_standin.py" \
  >>"$QUENFOLD_SESSION_LOG" 2>&1 &
/usr/bin/python3 -m dbusmock --system --template "$here/../tests/tools/gdm_standin.py" \
  >>"$QUENFOLD_SESSION_LOG" 2>&1 &
# The stand-ins own their names before their templates have made the objects.
system_call() {
  gdbus call --system --timeout 5 --dest "$1" --object-path "$2" --method "$3" "${@:4}" \
    >/dev/null 2>&1
}
for _ in $(seq 600); do
  system_call org.freedesktop.login1 /org/freedesktop/login1 \
    org.freedesktop.login1.Manager.GetSessionByPID $$ &&
    system_call org.gnome.DisplayManager /org/gnome/DisplayManager/Manager \
      org.freedesktop.DBus.Properties.Get org.gnome.DisplayManager.Manager Version &&
    break
  sleep 0.05
done
system_call org.gnome.DisplayManager /org/gnome/DisplayManager/Manager \
  org.freedesktop.DBus.Properties.Get org.gnome.DisplayManager.Manager Version ||
  fail "the stand-ins for logind and GDM did not start"
export XDG_SESSION_ID=c1 QUENFOLD_LOGIN_SESSION=/org/freedesktop/login1/session/c1

dbus-daemon --session --address="unix:path=$runtime/bus" --nofork --nopidfile \
  >>"$QUENFOLD_SESSION_LOG" 2>&1 &
wait_socket "$runtime/bus"
export DBUS_SESSION_BUS_ADDRESS=unix:path=$runtime/bus

screen=${QUENFOLD_SCREEN:-1280x720}
screen=${screen%x24}
# Display 0 is the session's own: its /tmp and its network (where the abstract
# socket lives) are. Ready when it writes its number, not when its socket is
# there; -noreset, as a server that resets when its last client leaves
# refuses connections meanwhile.
mkfifo "$runtime/xvfb-ready"
Xvfb :0 -displayfd 3 -noreset -screen 0 "${screen}x24" +extension GLX -nolisten tcp \
  3>"$runtime/xvfb-ready" >>"$QUENFOLD_SESSION_LOG" 2>&1 &
read -r _ <"$runtime/xvfb-ready" || fail "Xvfb did not start"
export QUENFOLD_HOST_DISPLAY=:0

# A first login shows a welcome dialog over the desktop.
gsettings set org.gnome.shell welcome-dialog-last-shown-version "'999'" \
  >>"$QUENFOLD_SESSION_LOG" 2>&1 || true

# mutter connects to PipeWire for a screen cast; there from the start, as in
# a person's session.
pipewire >>"$QUENFOLD_SESSION_LOG" 2>&1 &
QUENFOLD_PIPEWIRE_PID=$!
wait_socket "$runtime/pipewire-0"
wireplumber >>"$QUENFOLD_SESSION_LOG" 2>&1 &

export WAYLAND_DISPLAY=quenfold-gnome-shell-$$
# Whatever the bus starts finds the session in its environment.
dbus-update-activation-environment WAYLAND_DISPLAY XDG_CURRENT_DESKTOP XDG_SESSION_TYPE \
  XDG_RUNTIME_DIR HOME DBUS_SYSTEM_BUS_ADDRESS XDG_SESSION_ID >>"$QUENFOLD_SESSION_LOG" 2>&1
DISPLAY=:0 MUTTER_DEBUG_DUMMY_MODE_SPECS=$screen gnome-shell --nested --wayland --unsafe-mode \
  --wayland-display="$WAYLAND_DISPLAY" >>"$QUENFOLD_SESSION_LOG" 2>&1 &
QUENFOLD_COMPOSITOR_PID=$!
export QUENFOLD_COMPOSITOR_PID QUENFOLD_PIPEWIRE_PID

# Up is when the shell answers on the bus in its user mode: on a loaded
# machine its calls stalled for tens of seconds while it started, so each
# try is short and there are many.
eval_js() {
  timeout 15 gdbus call --session --timeout 10 --dest org.gnome.Shell --object-path /org/gnome/Shell \
    --method org.gnome.Shell.Eval "$1" 2>/dev/null
}
deadline=$((SECONDS + 300))
while ((SECONDS < deadline)); do
  answer=$(eval_js Main.sessionMode.currentMode || true)
  [ "$answer" = "(true, '\"user\"')" ] && break
  echo "$SECONDS s: the shell's mode: ${answer:-no answer}" >>"$QUENFOLD_SESSION_LOG"
  kill -0 "$QUENFOLD_COMPOSITOR_PID" 2>/dev/null || fail "gnome-shell ended"
  sleep 0.2
done
[ "$(eval_js Main.sessionMode.currentMode)" = "(true, '\"user\"')" ] ||
  fail "gnome-shell did not come up" 75
# The shell starts in the Activities overview, over every window.
deadline=$((SECONDS + 60))
while ((SECONDS < deadline)); do
  eval_js 'Main.overview.hide()' >/dev/null || true
  [ "$(eval_js Main.overview.visible)" = "(true, 'false')" ] && break
  sleep 0.5
done

# The shell's Xwayland: another display than the Xvfb, its authority in the
# runtime folder.
for _ in $(seq 600); do
  display=$(sed -n 's/.*Using public X11 display \(:[0-9]*\).*/\1/p' "$QUENFOLD_SESSION_LOG" |
    tail -n1)
  [ -n "$display" ] && break
  sleep 0.05
done
[ -n "$display" ] || fail "gnome-shell started no Xwayland"
auth=$(compgen -G "$runtime/.mutter-Xwaylandauth.*" | head -n1 || true)
export DISPLAY=$display
if [ -n "$auth" ]; then export XAUTHORITY=$auth; fi
dbus-update-activation-environment DISPLAY ${auth:+XAUTHORITY} >>"$QUENFOLD_SESSION_LOG" 2>&1
session_wait_portal
echo "the session came up in $((SECONDS - started)) s" >>"$QUENFOLD_SESSION_LOG"

session_run "$@"
exit "$status"
