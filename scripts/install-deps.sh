#!/usr/bin/env bash
# Installs every Debian package the build, the program and the tests need.
# Idempotent: a package already present is not fetched again; sudo only when not root.
set -euo pipefail

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

linux_packages=(
  build-essential cmake ninja-build pkg-config clang-format
  qt6-base-dev libgl-dev libturbojpeg0-dev libjpeg62-turbo-dev libxcb1-dev libxcb-shm0-dev libxcb-xfixes0-dev
  libgtest-dev
  xvfb xdotool x11-utils x11-xserver-utils xclip imagemagick scrot
  clang libclang-rt-14-dev faketime xrestop
  fonts-noto-cjk xdg-utils locales
  # Wayland: the screen copy's protocols, native windows, the desktop portal
  # and PipeWire; headless sway and GNOME sessions for the tests and the
  # benchmark (djpeg reads the shots' pixels).
  libwayland-dev wayland-protocols qt6-wayland libpipewire-0.3-dev libspa-0.2-dev
  sway swaybg xwayland wtype grim wl-clipboard dbus-daemon dbus-bin libjpeg-turbo-progs
  mutter xdg-desktop-portal xdg-desktop-portal-gnome xdg-desktop-portal-gtk
  pipewire pipewire-bin wireplumber libglib2.0-bin procps util-linux
  # The Screenshot portal on sway: the wlroots backend takes the shot through
  # grim (above), which it does not pull in; the portal offers Screenshot only
  # beside an Access backend (-gtk, above).
  xdg-desktop-portal-wlr
)
windows_packages=(
  g++-mingw-w64-i686 wine wine32:i386 python3-pefile fonts-wqy-microhei
  # The clock of a 32-bit Wine process, for the Windows fault tests.
  libfaketime:i386
  # The Windows program itself: the x86_64 build under 64-bit Wine.
  g++-mingw-w64-x86-64 wine64
  # Two monitors side by side for the screen tests, nested on the Xvfb; 32-bit
  # Wine reads their heads through the i386 Xinerama library, and follows a
  # mode change through the i386 RandR one, as 64-bit Wine does.
  xserver-xephyr libxinerama1:i386 libxrandr2:i386
)

want=("${linux_packages[@]}")

# Only for `make test` and `make bench` (--test, --bench): a headless KDE
# Plasma session, KWin with its screenshot interface and the KDE portal with
# the QML modules its dialogs load, and the fake-input protocol the tests drive
# windows with; the benchmark also runs KDE's own screenshot tool. About 360
# packages, 3-5 minutes on a fresh machine.
kde_test_packages=(
  kwin-wayland libgl1-mesa-dri xdg-desktop-portal-kde qtwayland5 plasma-workspace
  qml-module-org-kde-kirigami2 qml-module-qtquick-controls2 qml-module-qtquick-layouts
  qml-module-qtquick-window2 qml-module-qtquick2 qml-module-qtgraphicaleffects
  qml-module-org-kde-pipewire plasma-wayland-protocols
)
case "${1:-}" in
  --test) want+=("${kde_test_packages[@]}") ;;
  --bench) want+=("${kde_test_packages[@]}" kde-spectacle) ;;
esac
if [ "${QUENFOLD_NO_WINDOWS:-0}" != 1 ]; then
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    "${sudo_cmd[@]}" dpkg --add-architecture i386
    rm -f /tmp/.quenfold-apt-updated
  fi
  want+=("${windows_packages[@]}")
fi

missing=()
for p in "${want[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Tests read dates in a Chinese locale as well as in C.
if ! locale -a 2>/dev/null | grep -qix 'zh_CN.utf8'; then
  "${sudo_cmd[@]}" localedef -i zh_CN -f UTF-8 zh_CN.UTF-8 || true
fi
