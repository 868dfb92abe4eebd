#!/usr/bin/env bash
# Runs in a clean Debian root (tests/download/root.sh), as its root user, on
# namespaces of its own: unpacks the Linux download in the home folder of the
# user "person", starts a display (x11: Xvfb, a white screen of 1280x800;
# sway: headless sway, one 1280x800 output of #336699, no X at all;
# xwayland: the same sway with its XWayland, where the program's windows are
# X11 ones), starts the program as that user from another folder, has it
# start taking shots and waits for the first one to land beside the
# program. Leaves in OUT: `program` (the program's path), `maps` (its memory
# map once the shot is there) and `program.log`; the shot stays in
# images_cam.
#
#   bash inside.sh x11|sway|xwayland DOWNLOAD.tar.gz OUT
set -euo pipefail
session=$1 download=$2 out=$3
home=/home/person
as_person=(setpriv --reuid=person --regid=person --init-groups env -i HOME="$home" USER=person
  PATH=/usr/local/bin:/usr/bin:/bin LANG=C.UTF-8)
wait_for() {  # tries a command for a minute: long enough for a loaded machine
  for _ in $(seq 600); do
    if "$@"; then return 0; fi
    sleep 0.1
  done
  return 1
}

"${as_person[@]}" tar -xzf "$download" -C $home
program=$(echo $home/Quenfold-*/Quenfold)
echo "$program" >"$out/program"
mkdir -m 1777 /tmp/.X11-unix

runtime=/run/user/$(id -u person)
mkdir -p /run/user && mkdir -m 700 "$runtime"
chown person: "$runtime"
display=(XDG_RUNTIME_DIR="$runtime")  # as a desktop's session has it
case "$session" in
  x11)
    # Ready when it writes its number; -noreset, as a server that resets
    # when its last client leaves refuses connections meanwhile (on a loaded
    # machine the program, started after a first probe, found no display).
    mkfifo /tmp/xvfb-ready
    "${as_person[@]}" Xvfb :1 -displayfd 3 -noreset -screen 0 1280x800x24 -wr -nolisten tcp \
      3>/tmp/xvfb-ready >"$out/display.log" 2>&1 &
    read -r _ </tmp/xvfb-ready || { echo "Xvfb did not start" >&2; exit 1; }
    display+=(DISPLAY=:1)
    ;;
  sway | xwayland)
    xwayland=disable
    [ "$session" = sway ] || xwayland=enable
    # What sway hands the programs it starts, DISPLAY and XAUTHORITY where it
    # sets one: sway 1.12's XWayland refuses clients that have neither its
    # authorization nor its user.
    cat >"$runtime/config" <<EOF
output HEADLESS-1 resolution 1280x800 position 0 0 bg #336699 solid_color
xwayland $xwayland
default_border none
default_floating_border none
for_window [title=".*"] floating enable
exec sh -c 'printf "%s\n%s\n%s\n%s\n" "\$WAYLAND_DISPLAY" "\$SWAYSOCK" "\$DISPLAY" "\$XAUTHORITY" > $runtime/ready.tmp && mv $runtime/ready.tmp $runtime/ready'
EOF
    "${as_person[@]}" env XDG_RUNTIME_DIR="$runtime" WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 \
      WLR_RENDERER=pixman sway -c "$runtime/config" >"$out/display.log" 2>&1 &
    wait_for test -s "$runtime/ready"
    { read -r wayland && read -r SWAYSOCK && read -r x && read -r xauthority; } <"$runtime/ready"
    display+=(WAYLAND_DISPLAY="$wayland" SWAYSOCK="$SWAYSOCK")
    if [ "$session" = xwayland ]; then
      [ -n "$x" ] || { echo "sway started no XWayland" >&2; exit 1; }
      display+=(DISPLAY="$x")
      [ -z "$xauthority" ] || display+=(XAUTHORITY="$xauthority")
    fi
    # A keyboard plugged in for the whole session: a client that starts
    # without one never sees the keys of one that comes and goes with wtype.
    "${as_person[@]}" env "${display[@]}" wtype -s 2147483647 -k Shift_L &
    sleep 0.5
    ;;
esac

# Started as a user starts it, from a folder that is not its own.
cd /
"${as_person[@]}" env "${display[@]}" "$program" >"$out/program.log" 2>&1 &
pid=$!
# What went wrong, and how the program ended if it did (139: a crash, SIGSEGV).
failed() {
  local status=0
  if kill -0 "$pid" 2>/dev/null; then
    echo "$1" >&2
  else
    wait "$pid" || status=$?
    echo "$1: the program ended, status $status" >&2
  fi
  exit 1
}
case "$session" in
  x11 | xwayland)
    main_window() { "${as_person[@]}" env "${display[@]}" xdotool search --onlyvisible --name '^Quenfold  '; }
    window=$(wait_for main_window | head -n1) || failed "the main window did not appear"
    # sway places an X11 window after it is mapped, and the clicks below
    # aim at the window's place: they wait until sway has the window and its
    # place holds.
    if [ "$session" = xwayland ]; then
      placed() { "${as_person[@]}" env "${display[@]}" swaymsg -t get_tree | grep -q "\"pid\": $pid,"; }
      wait_for placed || failed "sway did not place the main window"
      place() { "${as_person[@]}" env "${display[@]}" xdotool getwindowgeometry "$window"; }
      settled() {
        local before
        before=$(place) && sleep 0.3 && [ "$(place)" = "$before" ]
      }
      wait_for settled || failed "the main window did not keep its place"
    fi
    # Text1 clicked first: on sway 1.12's XWayland Start alone, as the
    # first click, never started the shots. Then Start, with the interval
    # left at its 3 seconds. No key is typed: on sway 1.12's XWayland keys
    # do not take (Qt finds a keymap without latin keys on the headless
    # seat), and on a loaded machine xdotool's typing, which maps the key it
    # types for a moment, could leave Text1 empty: an interval of 0, and no
    # shot at all.
    "${as_person[@]}" env "${display[@]}" xdotool mousemove --window "$window" 100 40 click 1
    "${as_person[@]}" env "${display[@]}" xdotool mousemove --window "$window" 76 116 click 1
    ;;
  sway)
    shown() { "${as_person[@]}" env "${display[@]}" swaymsg -t get_tree | grep -q "\"pid\": $pid,"; }
    wait_for shown || failed "the main window did not appear"
    "${as_person[@]}" env "${display[@]}" swaymsg "[pid=$pid] focus" >/dev/null
    # From the picture: Text1, its text made 1, then Start.
    "${as_person[@]}" env "${display[@]}" wtype -k Tab -M ctrl a -m ctrl 1 -k Tab -k space
    ;;
esac
shot() { compgen -G "$(dirname "$program")/images_cam/*.jpg" >/dev/null; }
wait_for shot || failed "no shot within a minute"
cp "/proc/$pid/maps" "$out/maps"
kill "$pid"
