#!/usr/bin/env bash
# Prints the path of a clean Debian root as a tarball, made once per machine
# and kept in the cache of scripts/debian-root.sh: Debian's minimal base from
# the archive this machine installs from, with only what a desktop has (the X and
# Wayland client libraries, xkbcommon, OpenGL, fontconfig, GLib, D-Bus and a
# Chinese font; no Qt, no PipeWire), the display a test drives and a user,
# "person".
# The display is Xvfb and xdotool (x11: nothing there has libjpeg-turbo
# either), or headless sway with its XWayland, wtype for Wayland windows and
# xdotool for X11 ones (sway).
#
#   bash tests/download/root.sh SUITE x11|sway     (SUITE: bookworm, trixie, forky…)
#
# A changed package list makes a new root; rm -r the cache to renew them all.
set -euo pipefail
suite=${1:?which Debian suite?}
flavour=${2:?x11 or sway?}

# GLib by its Debian 12 name: Debian 13's libglib2.0-0t64 (renamed in the
# 64-bit time move) provides it, and apt takes the one package that does.
# X's client side as desktops have it: libX11 with libX11-xcb (Mesa's GL and
# EGL need it), libxcb with the libraries of the X extensions that Mesa, cairo
# and x11-utils bring (randr, render, shape, shm, sync, xfixes), xkbcommon
# with its X11 half (GNOME's, Plasma's and Cinnamon's window managers and
# every Qt need it) and the xkb extension's library under it.
desktop=(
  libx11-6 libx11-xcb1 libxcb1 libxcb-randr0 libxcb-render0 libxcb-shape0 libxcb-shm0 libxcb-sync1
  libxcb-xfixes0 libxcb-xkb1 libsm6 libice6 libxkbcommon0 libxkbcommon-x11-0
  libwayland-client0 libwayland-cursor0 libwayland-egl1
  libgl1 libegl1 libopengl0 libfontconfig1 libfreetype6 libharfbuzz0b libglib2.0-0 libdbus-1-3
  xkb-data fonts-wqy-microhei
)
case "$flavour" in
  x11) display=(xvfb xdotool) ;;
  sway) display=(sway xwayland wtype xdotool) ;;
  *)
    echo "$0: no display $flavour" >&2
    exit 2
    ;;
esac
packages=$(printf '%s,' "${desktop[@]}" "${display[@]}")
packages=${packages%,}

# How the root is made; a root made otherwise is made anew.
# shellcheck disable=SC2016 # expanded by mmdebstrap's shell
options=(--variant=minbase --include="$packages"
  --dpkgopt='path-exclude=/usr/share/doc/*' --dpkgopt='path-exclude=/usr/share/man/*'
  --dpkgopt='path-exclude=/usr/share/locale/*'
  --customize-hook='chroot "$1" useradd --create-home --shell /bin/bash person')
# shellcheck source=scripts/debian-root.sh
. "$(dirname "$0")/../../scripts/debian-root.sh"
debian_root tar "debian-$suite-$flavour" "$suite" "${options[@]}"
