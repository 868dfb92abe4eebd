#!/usr/bin/env bash
# Installs the Debian packages that one or more groups need, each group
# named on the command line; the compiler and CMake come with every group.
# Every package is named once, here. Idempotent: a package already present
# is not fetched again; sudo only when not root.
#
#   bash scripts/install-deps.sh GROUP…
#
#   run           build the Linux program and run it (make run, make dist)
#   test          the Linux tests (make test adds it to run)
#   windows       cross-build the Windows program (make windows)
#   windows-test  run the Windows tests under Wine (make test, unless
#                 QUENFOLD_NO_WINDOWS=1)
#   bench         the benchmark's own subjects (make bench, beside run and test)
set -euo pipefail

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

build_packages=(build-essential cmake ninja-build pkg-config)
run_packages=(
  qt6-base-dev libgl-dev libturbojpeg0-dev libjpeg62-turbo-dev libxcb1-dev libxcb-shm0-dev
  # Wayland: the screen copy's protocols, native windows, the desktop
  # portal's PipeWire stream.
  libwayland-dev wayland-protocols qt6-wayland libpipewire-0.3-dev libspa-0.2-dev
  # 查看图像 opens the folder through xdg-open; the windows are Chinese.
  xdg-utils fonts-wqy-microhei
  # make run on a machine without a desktop: an Xvfb of its own.
  xvfb x11-utils
)
test_packages=(
  python3 libgtest-dev libxcb-xfixes0-dev clang-format
  xdotool x11-xserver-utils xclip imagemagick
  clang libclang-rt-14-dev faketime xrestop locales
  # Stand-ins for logind and the desktops' screensavers, on buses of the lock
  # tests' own.
  python3-dbusmock
  # Headless sway and GNOME sessions: the screen copy, native windows, the
  # desktop portal and PipeWire (djpeg reads the shots' pixels).
  sway swaybg xwayland wtype wl-clipboard dbus-daemon dbus-bin libjpeg-turbo-progs
  mutter xdg-desktop-portal xdg-desktop-portal-gnome xdg-desktop-portal-gtk
  pipewire pipewire-bin wireplumber libglib2.0-bin procps util-linux
  # The Screenshot portal on sway: the wlroots backend takes the shot through
  # grim, which it does not pull in; the portal offers Screenshot only beside
  # an Access backend (-gtk, above).
  xdg-desktop-portal-wlr grim
  # Clean Debian roots for the Linux download.
  mmdebstrap zstd
  # A headless KDE Plasma session: KWin with its screenshot interface, the KDE
  # portal with the QML modules its dialogs load, and the fake-input protocol
  # the tests drive windows with. About 360 packages, 3-5 minutes on a fresh
  # machine.
  kwin-wayland libgl1-mesa-dri xdg-desktop-portal-kde qtwayland5 plasma-workspace
  qml-module-org-kde-kirigami2 qml-module-qtquick-controls2 qml-module-qtquick-layouts
  qml-module-qtquick-window2 qml-module-qtquick2 qml-module-qtgraphicaleffects
  qml-module-org-kde-pipewire plasma-wayland-protocols
)
windows_packages=(
  g++-mingw-w64-x86-64 g++-mingw-w64-i686
  # The tests' GoogleTest, built from its sources by the cross compiler.
  googletest
)
windows_test_packages=(
  # Wine's windows show Chinese in run's font (fonts-wqy-microhei).
  wine64 wine wine32:i386 python3-pefile
  # The clock of a 32-bit Wine process, for the Windows fault tests.
  libfaketime:i386
  # Two monitors side by side for the screen tests, nested on the Xvfb; 32-bit
  # Wine reads their heads through the i386 Xinerama library, and follows a
  # mode change through the i386 RandR one, as 64-bit Wine does.
  xserver-xephyr libxinerama1:i386 libxrandr2:i386
)
# KDE's own screenshot tool, a process per shot, beside the program on KDE.
bench_packages=(scrot kde-spectacle)

if [ $# -eq 0 ]; then
  echo "usage: $0 run|test|windows|windows-test|bench…" >&2
  exit 2
fi
want=("${build_packages[@]}")
for group in "$@"; do
  case "$group" in
    run) want+=("${run_packages[@]}") ;;
    test) want+=("${test_packages[@]}") ;;
    windows) want+=("${windows_packages[@]}") ;;
    windows-test) want+=("${windows_test_packages[@]}") ;;
    bench) want+=("${bench_packages[@]}") ;;
    *)
      echo "$0: no group $group" >&2
      exit 2
      ;;
  esac
done

update=()
if printf '%s\n' "${want[@]}" | grep -q ':i386$' &&
  ! dpkg --print-foreign-architectures | grep -qx i386; then
  "${sudo_cmd[@]}" dpkg --add-architecture i386
  update=(update)
fi

missing=()
for p in "${want[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ] || [ ${#update[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Tests read dates in a Chinese locale as well as in C.
if printf '%s\n' "$@" | grep -qx test && ! locale -a 2>/dev/null | grep -qix 'zh_CN.utf8'; then
  "${sudo_cmd[@]}" localedef -i zh_CN -f UTF-8 zh_CN.UTF-8 || true
fi
