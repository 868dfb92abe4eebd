#!/usr/bin/env bash
# Runs a command in a headless GNOME Wayland session of its own and tears the
# session down afterwards: mutter with one virtual monitor (1920x1080 unless
# QUENFOLD_SCREEN says WxH) and Xwayland, PipeWire and WirePlumber, and the
# desktop portal with its GNOME backend, on a private D-Bus session bus whose
# accessibility bus (at-spi) starts when a program first asks for it: a test
# reads the portal's dialogs there.
#
# Everything runs in namespaces of its own (process ids, mounts, network):
# whatever the session starts, D-Bus-activated services included, dies with
# it, and its /tmp (scripts/session.sh), X display and sockets meet nobody
# else's. The command finds the session in WAYLAND_DISPLAY, DISPLAY
# (Xwayland), XAUTHORITY and DBUS_SESSION_BUS_ADDRESS, the compositor's
# process in QUENFOLD_COMPOSITOR_PID and PipeWire's in QUENFOLD_PIPEWIRE_PID;
# the session's log is $QUENFOLD_SESSION_LOG, shown when the command fails.
# Needs root, or unprivileged user namespaces.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
self="$here/$(basename "$0")"

case "${1:-}" in
  --inside)
    shift
    # shellcheck source=scripts/session.sh
    . "$here/session.sh"
    session_begin gnome GNOME private
    # GTK 4 puts its windows on the accessibility bus unless told not to.
    unset GTK_A11Y
    export WAYLAND_DISPLAY=quenfold-gnome-$$
    status=$runtime/status
    echo 1 >"$status"
    # mutter closes what the command would inherit beyond its standard
    # streams; the command's output comes back to ours through two pipes.
    export QUENFOLD_SESSION_STDOUT=$runtime/stdout QUENFOLD_SESSION_STDERR=$runtime/stderr
    mkfifo "$QUENFOLD_SESSION_STDOUT" "$QUENFOLD_SESSION_STDERR"
    cat "$QUENFOLD_SESSION_STDOUT" >&3 &
    out_copy=$!
    cat "$QUENFOLD_SESSION_STDERR" >&4 &
    err_copy=$!
    # A writer of our own until the end, so that neither copy waits forever
    # for a command that never started.
    exec 5<>"$QUENFOLD_SESSION_STDOUT" 6<>"$QUENFOLD_SESSION_STDERR"
    screen=${QUENFOLD_SCREEN:-1920x1080}
    # mutter starts the command once it is up, with DISPLAY and XAUTHORITY
    # set for Xwayland, and ends when the command ends.
    dbus-run-session -- mutter --headless --wayland --virtual-monitor "${screen%x24}" \
      --wayland-display="$WAYLAND_DISPLAY" -- bash "$self" --desktop "$status" "$@" \
      >>"$QUENFOLD_SESSION_LOG" 2>&1 || true
    exec 5>&- 6>&-
    # The copies end with the last writer; one the command left running in
    # the background is given two seconds.
    for _ in $(seq 40); do
      kill -0 "$out_copy" 2>/dev/null || kill -0 "$err_copy" 2>/dev/null || break
      sleep 0.05
    done
    kill "$out_copy" "$err_copy" 2>/dev/null || true
    wait "$out_copy" "$err_copy" 2>/dev/null || true
    code=$(cat "$status")
    if [ "$code" != 0 ]; then
      echo "--- the session's log (last 40 lines)" >&2
      tail -n 40 "$QUENFOLD_SESSION_LOG" >&2
    fi
    session_remove "$runtime"
    exit "$code"
    ;;
  --desktop)
    shift
    status=$1
    shift
    QUENFOLD_COMPOSITOR_PID=$(pgrep -x mutter | head -n1)
    pipewire &
    QUENFOLD_PIPEWIRE_PID=$!
    while [ ! -S "$XDG_RUNTIME_DIR/pipewire-0" ]; do sleep 0.05; done
    wireplumber &
    dbus-update-activation-environment WAYLAND_DISPLAY DISPLAY XAUTHORITY XDG_CURRENT_DESKTOP \
      XDG_SESSION_TYPE XDG_RUNTIME_DIR HOME
    gdbus wait --session --activate org.freedesktop.portal.Desktop --timeout 30
    export QUENFOLD_COMPOSITOR_PID QUENFOLD_PIPEWIRE_PID
    set +e
    "$@" </dev/null >"$QUENFOLD_SESSION_STDOUT" 2>"$QUENFOLD_SESSION_STDERR"
    echo $? >"$status"
    exit 0
    ;;
esac

flags=(--pid --fork --kill-child --mount-proc --mount --net)
if [ "$(id -u)" -ne 0 ]; then flags+=(--user --map-root-user); fi
# The command's output goes straight to ours, past the session's log.
exec 3>&1 4>&2
exec unshare "${flags[@]}" bash "$self" --inside "$@"
