#!/usr/bin/env bash
# Runs a command in a headless sway session of its own and tears the session
# down afterwards: one output, HEADLESS-1 at 1920x1080 (QUENFOLD_SCREEN=WxH
# says otherwise) with a plain background of QUENFOLD_SWAY_BACKGROUND
# (#336699), every window floating, no bar, no borders. --xwayland starts
# Xwayland with it; without it the session has no X display at all.
# --portals has the desktop portal running on the session's bus before the
# command starts, with the wlroots backend (Screenshot; ScreenCast of
# HEADLESS-1 without asking) and the PipeWire that backend will not start
# without; without it nothing of the kind runs, though the bus may still start
# a portal on demand (one without Screenshot: the backend cannot start).
#
#   bash scripts/with-sway.sh [--xwayland] [--portals] COMMAND…
#
# The command finds the session in WAYLAND_DISPLAY (a socket named
# quenfold-sway-N, by its path when the command is root), SWAYSOCK (for swaymsg), DISPLAY (Xwayland only, else
# unset), DBUS_SESSION_BUS_ADDRESS (a bus of its own) and the compositor's
# process in QUENFOLD_COMPOSITOR_PID; a virtual keyboard is plugged in for
# wtype. The session's log is $QUENFOLD_SESSION_LOG, shown when the command
# fails.
#
# sway will not run as root: as root it runs as the system user
# quenfold-sway (made when missing), and everything else stays root on the
# same runtime folder. As root the session lives in namespaces of its own
# (process ids, mounts, network): whatever it starts dies with it, and its
# /tmp (scripts/session.sh), X display and sockets meet nobody else's.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
self="$here/$(basename "$0")"
sway_user=quenfold-sway

xwayland=disable portals=0
while :; do
  case "${1:-}" in
    --xwayland) xwayland=force ;;
    --portals) portals=1 ;;
    *) break ;;
  esac
  shift
done

if [ "${1:-}" != --inside ]; then
  if [ "$(id -u)" -eq 0 ]; then
    id "$sway_user" >/dev/null 2>&1 ||
      useradd --system --no-create-home --shell /usr/sbin/nologin "$sway_user"
    # The command's output goes straight to ours, past the session's log.
    exec 3>&1 4>&2
    exec unshare --pid --fork --kill-child --mount-proc --mount --net \
      bash "$self" --inside "$xwayland" "$portals" "$@"
  fi
  exec 3>&1 4>&2
  exec bash "$self" --inside "$xwayland" "$portals" "$@"
fi
shift
xwayland=$1 portals=$2
shift 2

# shellcheck source=scripts/session.sh
. "$here/session.sh"
# As root the mount namespace is ours: a private /tmp.
session_begin sway sway "$([ "$(id -u)" -ne 0 ] || echo private)"

screen=${QUENFOLD_SCREEN:-1920x1080}
screen=${screen%x24}
ready=$runtime/ready
cat >"$runtime/config" <<EOF
output HEADLESS-1 resolution $screen position 0 0
output * bg ${QUENFOLD_SWAY_BACKGROUND:-#336699} solid_color
xwayland $xwayland
default_border none
default_floating_border none
focus_follows_mouse no
for_window [title=".*"] floating enable
exec sh -c 'printf "%s\n%s\n%s\n" "\$WAYLAND_DISPLAY" "\$SWAYSOCK" "\$DISPLAY" > $ready.tmp && mv $ready.tmp $ready'
EOF

run_as=()
if [ "$(id -u)" -eq 0 ]; then
  chown -R "$sway_user:" "$runtime"
  run_as=(setpriv --reuid="$sway_user" --regid="$sway_user" --clear-groups)
fi
WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
  "${run_as[@]}" sway -c "$runtime/config" >"$QUENFOLD_SESSION_LOG" 2>&1 &
sway=$!

keyboard= bus= clients= pipewire= portal_backend=
teardown() {
  [ -z "$portal_backend" ] || kill "$portal_backend" 2>/dev/null || true
  [ -z "$pipewire" ] || kill "$pipewire" 2>/dev/null || true
  [ -z "$bus" ] || kill "$bus" 2>/dev/null || true
  [ -z "$keyboard" ] || kill "$keyboard" 2>/dev/null || true
  kill "$sway" 2>/dev/null || true
  wait "$sway" 2>/dev/null || true
  # The portal has the document store mounted in the clients' runtime folder.
  session_remove "$runtime" "$clients"
}
trap teardown EXIT

session_wait_ready sway "$sway" "$ready"
{
  read -r socket
  read -r SWAYSOCK
  read -r display
} <"$ready"
# A name of our own for the socket, so that nobody takes it for another session's.
ln -s "$socket" "$runtime/quenfold-sway-$$"
export SWAYSOCK QUENFOLD_COMPOSITOR_PID=$sway
if [ "$(id -u)" -eq 0 ]; then
  # Clients that are not the compositor's user get a runtime folder of their
  # own, as Qt wants it (theirs, mode 700), and reach the socket by its path.
  clients=$(mktemp -d /tmp/quenfold-sway-clients.XXXXXX)
  chmod 700 "$clients"
  export XDG_RUNTIME_DIR=$clients WAYLAND_DISPLAY=$runtime/quenfold-sway-$$
else
  export WAYLAND_DISPLAY=quenfold-sway-$$
fi
if [ "$xwayland" != disable ]; then
  export DISPLAY=$display
  # Xwayland lets in only the user it runs as.
  if [ "$(id -u)" -eq 0 ]; then
    for _ in $(seq 100); do
      "${run_as[@]}" xhost "+si:localuser:root" >/dev/null 2>&1 && break
      sleep 0.05
    done
  fi
fi

# A keyboard plugged in for the whole session, as on a desk: clients that
# start without one never see keys typed by a virtual keyboard that comes
# and goes with each wtype.
wtype -s 2147483647 -k Shift_L &
keyboard=$!
for _ in $(seq 100); do
  swaymsg -t get_seats | grep -q '"capabilities": [1-9]' && break
  sleep 0.05
done

# A session bus of its own, its complaints in the session's log.
dbus-daemon --session --address="unix:path=$XDG_RUNTIME_DIR/bus" --nofork --nopidfile \
  >>"$QUENFOLD_SESSION_LOG" 2>&1 &
bus=$!
export DBUS_SESSION_BUS_ADDRESS=unix:path=$XDG_RUNTIME_DIR/bus
for _ in $(seq 100); do
  [ -S "$XDG_RUNTIME_DIR/bus" ] && break
  sleep 0.02
done

if [ "$portals" = 1 ]; then
  pipewire >>"$QUENFOLD_SESSION_LOG" 2>&1 &
  pipewire=$!
  for _ in $(seq 200); do
    [ -S "$XDG_RUNTIME_DIR/pipewire-0" ] && break
    sleep 0.05
  done
  # Started here rather than by the bus, to read a configuration under which
  # a screen cast never waits for a person to pick the output.
  printf '[screencast]\nchooser_type=none\noutput_name=HEADLESS-1\n' \
    >"$XDG_RUNTIME_DIR/portal-wlr.conf"
  /usr/libexec/xdg-desktop-portal-wlr -c "$XDG_RUNTIME_DIR/portal-wlr.conf" \
    >>"$QUENFOLD_SESSION_LOG" 2>&1 &
  portal_backend=$!
  if ! gdbus wait --session --timeout 20 org.freedesktop.impl.portal.desktop.wlr; then
    echo "the portal's wlroots backend did not start; the session's log:" >&2
    tail -n 40 "$QUENFOLD_SESSION_LOG" >&2
    exit 1
  fi
  session_wait_portal
fi

session_run "$@"
exit "$status"
