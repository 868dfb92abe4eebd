#!/usr/bin/env bash
# Runs a command in a headless labwc session of its own and tears the session
# down afterwards: one output, HEADLESS-1 at wlroots' headless size (1280x720),
# showing a plain background of #336699 (swaybg), whose compositor withholds
# wlr-screencopy from every client and offers ext-image-copy-capture, as
# labwc's <privilegedInterfaces> lets a person have it. No X display, no
# session bus. Exits 77 where there is no labwc of 0.20 or later (the first to
# offer the ext protocol).
#
#   bash scripts/with-labwc.sh COMMAND…
#
# The command finds the session in WAYLAND_DISPLAY. The session's log is
# $QUENFOLD_SESSION_LOG, shown when the command fails. As root the compositor
# runs as the system user quenfold-sway, as sway does (scripts/with-sway.sh),
# and the session lives in namespaces of its own (process ids, mounts,
# network): whatever it starts dies with it.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
self="$here/$(basename "$0")"
compositor_user=quenfold-sway

if [ "${1:-}" != --inside ]; then
  version=$(labwc --version 2>/dev/null | grep -o '[0-9][0-9.]*' | head -n 1 || true)
  if [ -z "$version" ] || ! dpkg --compare-versions "$version" ge 0.20; then
    echo "no labwc of 0.20 or later here (${version:-none}): skipped" >&2
    exit 77
  fi
  if [ "$(id -u)" -eq 0 ]; then
    id "$compositor_user" >/dev/null 2>&1 ||
      useradd --system --no-create-home --shell /usr/sbin/nologin "$compositor_user"
    exec 3>&1 4>&2
    exec unshare --pid --fork --kill-child --mount-proc --mount --net \
      bash "$self" --inside "$@"
  fi
  exec 3>&1 4>&2
  exec bash "$self" --inside "$@"
fi
shift

# shellcheck source=scripts/session.sh
. "$here/session.sh"
session_begin labwc labwc "$([ "$(id -u)" -ne 0 ] || echo private)"

ready=$runtime/ready
config=$runtime/labwc
mkdir -p "$config"
# labwc 0.20.2 empties its allow list only at a <privilegedInterfaces> that
# holds text: one that holds <allow> elements is walked into, never read
# itself, and its <allow>s add to the default of every interface. So one with
# text comes first.
cat >"$config/rc.xml" <<'EOF'
<?xml version="1.0"?>
<labwc_config>
  <privilegedInterfaces>none</privilegedInterfaces>
  <privilegedInterfaces>
    <allow>ext_image_copy_capture_manager_v1</allow>
    <allow>ext_output_image_capture_source_manager_v1</allow>
    <allow>zwlr_layer_shell_v1</allow>
  </privilegedInterfaces>
</labwc_config>
EOF
cat >"$config/autostart" <<EOF
swaybg -c '#336699' &
printf '%s\n' "\$WAYLAND_DISPLAY" > $ready.tmp && mv $ready.tmp $ready
EOF

run_as=()
if [ "$(id -u)" -eq 0 ]; then
  chown -R "$compositor_user:" "$runtime"
  run_as=(setpriv --reuid="$compositor_user" --regid="$compositor_user" --clear-groups)
fi
WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
  "${run_as[@]}" labwc -C "$config" >"$QUENFOLD_SESSION_LOG" 2>&1 &
labwc=$!

clients=
teardown() {
  kill "$labwc" 2>/dev/null || true
  wait "$labwc" 2>/dev/null || true
  session_remove "$runtime" "$clients"
}
trap teardown EXIT

session_wait_ready labwc "$labwc" "$ready"
read -r socket <"$ready"
if [ "$(id -u)" -eq 0 ]; then
  # Clients that are not the compositor's user get a runtime folder of their
  # own and reach the socket by its path.
  clients=$(mktemp -d /tmp/quenfold-labwc-clients.XXXXXX)
  chmod 700 "$clients"
  export XDG_RUNTIME_DIR=$clients WAYLAND_DISPLAY=$runtime/$socket
else
  export WAYLAND_DISPLAY=$socket
fi

session_run "$@"
exit "$status"
