# shellcheck shell=bash
# The start and end of a headless session of its own, shared by
# with-sway.sh, with-gnome.sh and with-kde.sh (sourced, not run): a private
# /tmp where the session owns its mount namespace, and a runtime folder, home
# and log of its own, removed at the end with whatever is still mounted in
# them.
#
#   session_begin NAME DESKTOP [private]
#   session_remove FOLDER…     (the runtime folder, and any other of the session's)
#
# With `private` (the caller has a mount namespace of its own), /tmp is a
# fresh tmpfs: the X display numbers, their lock files and sockets, and
# whatever else the session leaves there are its alone and vanish with it.
# Everything /tmp held stays in view at its own path (bound back in, one
# entry after another), so a checkout or a build under /tmp still runs;
# only the X server's own entries are left out. Sets `runtime` and exports
# XDG_RUNTIME_DIR, HOME, QUENFOLD_SESSION_LOG, XDG_SESSION_TYPE and
# XDG_CURRENT_DESKTOP; DISPLAY, XAUTHORITY, WAYLAND_DISPLAY, SWAYSOCK and
# DBUS_SESSION_BUS_ADDRESS are the session's to set.

session_private_tmp() {
  local old entry name
  exec {old}</tmp
  mount -t tmpfs -o mode=1777 tmpfs /tmp
  for entry in /proc/self/fd/"$old"/* /proc/self/fd/"$old"/.[!.]*; do
    name=${entry##*/}
    case "$name" in
      '*' | '.[!.]*' | .*-unix | .X*-lock) continue ;;
    esac
    if [ -d "$entry" ] && [ ! -L "$entry" ]; then
      mkdir "/tmp/$name"
    elif [ -f "$entry" ] && [ ! -L "$entry" ]; then
      : >"/tmp/$name"
    else
      continue  # links, sockets and pipes stay out
    fi
    # Recursively: what is mounted below an entry (a checkout bound in
    # under /tmp inside a clean root) stays in view too.
    mount --no-canonicalize --rbind "$entry" "/tmp/$name"
  done
  exec {old}<&-
  mkdir -m 1777 /tmp/.X11-unix
}

session_begin() {
  local name=$1 desktop=$2
  if [ "${3:-}" = private ]; then session_private_tmp; fi
  runtime=$(mktemp -d "/tmp/quenfold-$name-run.XXXXXX")
  chmod 700 "$runtime"
  export XDG_RUNTIME_DIR=$runtime HOME=$runtime/home
  # A home's menu folder is there before the desktop starts, as a person's
  # is: a folder made later is noticed by GLib's programs only seconds on.
  mkdir -p "$HOME/.local/share/applications"
  export QUENFOLD_SESSION_LOG=$runtime/session.log
  export XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=$desktop
  unset DISPLAY XAUTHORITY WAYLAND_DISPLAY SWAYSOCK DBUS_SESSION_BUS_ADDRESS
}

# The mount points under FOLDER, each ended by a NUL byte, as /proc/self/mountinfo lists
# them (the parent before what is mounted inside it), its octal escapes
# (\040 for a blank, \134 for a backslash…) turned back into the bytes they
# stand for.
session_mounts_under() {
  local folder=$1 point rest code char name
  while read -r _ _ _ _ point _; do
    name=
    while [[ $point == *\\* ]]; do
      rest=${point#*\\}
      code=${rest:0:3}
      printf -v char %b "\\0$code"
      name+=${point%%\\*}$char
      point=${rest:3}
    done
    name+=$point
    case "$name" in
      "$folder"/*) printf '%s\0' "$name" ;;
    esac
  done </proc/self/mountinfo
}

# Removes the session's folders (its runtime folder, and whatever else it
# names), first unmounting what is mounted in them, innermost first: the
# document portal's FUSE folder, doc/, which a portal that died leaves
# mounted and "Transport endpoint is not connected". `mountpoint` takes such
# a folder for none, and `rm` cannot remove it ("Is a directory"). A lazy
# unmount holds for a live mount and a dead one alike; fusermount3 is for a
# mount that is the user's, outside a mount namespace of the session's own.
# Either may find the mount gone already: libfuse's helper unmounts it when
# the portal ends, at any moment.
session_remove() {
  local folder point points=() i
  for folder in "$@"; do
    [ -n "$folder" ] || continue
    mapfile -d '' -t points < <(session_mounts_under "$folder")
    for ((i = ${#points[@]} - 1; i >= 0; i--)); do
      point=${points[i]}
      umount --lazy "$point" 2>/dev/null || fusermount3 -u -z "$point" 2>/dev/null || true
    done
    mapfile -d '' -t points < <(session_mounts_under "$folder")
    for point in "${points[@]}"; do echo "still mounted: $point" >&2; done
    # Never into a mount that would not come off.
    rm -rf --one-file-system "$folder"
  done
}

# Waits for the desktop portal on the session's bus; without it, the session's
# log and a failure.
session_wait_portal() {
  if ! gdbus wait --session --activate org.freedesktop.portal.Desktop --timeout 30 \
    org.freedesktop.portal.Desktop; then
    echo "the desktop portal did not start; the session's log:" >&2
    tail -n 40 "$QUENFOLD_SESSION_LOG" >&2
    return 1
  fi
}

# Runs the command with the caller's output (descriptors 3 and 4), past the
# session's log, which follows a failure; sets `status`.
# Waits until the compositor NAME (process PID) has written FILE, its sign
# that it serves; where it ended or never wrote it, says so with the
# session's log and exits.
session_wait_ready() {
  local name=$1 pid=$2 file=$3 _
  for _ in $(seq 400); do
    [ -s "$file" ] && return 0
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  [ -s "$file" ] && return 0
  echo "$name did not start; its log:" >&2
  tail -n 40 "$QUENFOLD_SESSION_LOG" >&2
  exit 1
}

session_run() {
  set +e
  "$@" </dev/null >&3 2>&4
  status=$?
  set -e
  if [ "$status" != 0 ]; then
    echo "--- the session's log (last 40 lines)" >&2
    tail -n 40 "$QUENFOLD_SESSION_LOG" >&2
  fi
}
