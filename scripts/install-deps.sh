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
  # Wayland: the screen through the desktop portal and PipeWire, and the
  # headless GNOME session its tests run in (scripts/with-gnome.sh).
  libpipewire-0.3-dev libspa-0.2-dev
  mutter xwayland xdg-desktop-portal xdg-desktop-portal-gnome xdg-desktop-portal-gtk
  pipewire pipewire-bin wireplumber dbus-daemon dbus-bin libglib2.0-bin procps util-linux
)
windows_packages=(
  g++-mingw-w64-i686 wine wine32:i386 python3-pefile fonts-wqy-microhei
  # The clock of a 32-bit Wine process, for the Windows fault tests.
  libfaketime:i386
  # For kernels that run no 32-bit code: the tests then run an x86_64 build.
  g++-mingw-w64-x86-64 wine64
)

want=("${linux_packages[@]}")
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
