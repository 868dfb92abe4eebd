#!/usr/bin/env bash
# Installs the Debian packages that one or more groups need, each group
# named on the command line; the compiler and CMake come with every group but
# dist. Every package is named once, here, by the names of the Debian release
# this runs on (12 or 13): where a release names a package otherwise, the
# name is read from the release's own packages. Idempotent: a package already
# present is not fetched again; sudo only when not root. --list prints the
# packages the groups need here, one a line, and installs nothing.
#
#   bash scripts/install-deps.sh [--list] GROUP…
#
#   run           build the Linux program and run it (make run)
#   dist          build the Linux download in a clean Debian 12 root
#                 (make dist: scripts/in-debian.sh)
#   test          the Linux tests (make test adds it to run and dist)
#   windows       cross-build the Windows program (make windows)
#   windows-test  run the Windows tests under Wine (make test, unless
#                 QUENFOLD_NO_WINDOWS=1)
#   bench         the benchmark's own subjects (make bench, beside run and test)
set -euo pipefail

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
list=0
if [ "${1:-}" = --list ]; then
  list=1
  shift
fi

build_packages=(build-essential cmake ninja-build pkg-config)
run_packages=(
  qt6-base-dev libgl-dev libturbojpeg0-dev libjpeg62-turbo-dev libxcb1-dev libxcb-shm0-dev
  # The clipboard's PNG, stored as it is, summed by libdeflate.
  libdeflate-dev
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
  # The sanitizers' and libFuzzer's runtime of the release's clang.
  clang libclang-rt-dev faketime xrestop locales
  # Stand-ins for logind and the desktops' screensavers, on buses of the lock
  # tests' own.
  python3-dbusmock
  # The download's menu entry, checked as desktops read it.
  desktop-file-utils
  # Headless sway and GNOME sessions: the screen copy, native windows, the
  # desktop portal and PipeWire (djpeg reads the shots' pixels).
  sway swaybg xwayland wtype wl-clipboard dbus-daemon dbus-bin libjpeg-turbo-progs
  mutter xdg-desktop-portal xdg-desktop-portal-gnome xdg-desktop-portal-gtk
  pipewire pipewire-bin wireplumber libglib2.0-bin procps util-linux
  # GNOME's screen-share question read through its accessibility tree.
  at-spi2-core python3-gi gir1.2-atspi-2.0
  # A GNOME session as a person has it (scripts/with-gnome-shell.sh): the shell,
  # not headless, on an Xvfb with GLX, whose lock screen ends every screen
  # cast; gjs runs org.gnome.ScreenSaver, the shell's lock on the session bus,
  # which gnome-shell only recommends.
  gnome-shell gjs
  # The Screenshot portal on sway: the wlroots backend takes the shot through
  # grim, which it does not pull in; the portal offers Screenshot only beside
  # an Access backend (-gtk, above).
  xdg-desktop-portal-wlr grim
  # The download test's clean Debian roots are kept as tarballs.
  zstd
  # A headless KDE Plasma session: KWin with its screenshot interface, the KDE
  # portal with the QML modules its dialogs load (below, by Plasma's version),
  # and the fake-input protocol the tests drive windows with. About 360
  # packages, 3-5 minutes on a fresh machine.
  kwin-wayland libgl1-mesa-dri xdg-desktop-portal-kde plasma-workspace plasma-wayland-protocols
)
# The QML modules the KDE portal's dialogs load: Qt 5's up to Plasma 5.27
# (Debian 12), Qt 6's from Plasma 6 (Debian 13), whose portal is a Qt 6
# program (qt6-wayland, in run).
plasma5_packages=(
  qtwayland5 qml-module-org-kde-kirigami2 qml-module-qtquick-controls2 qml-module-qtquick-layouts
  qml-module-qtquick-window2 qml-module-qtquick2 qml-module-qtgraphicaleffects
  qml-module-org-kde-pipewire
)
plasma6_packages=(
  qml6-module-org-kde-kirigami qml6-module-qtquick-controls qml6-module-qtquick-layouts
  qml6-module-qtquick-window qml6-module-qtquick-templates qml6-module-qtqml-workerscript
  qml6-module-qt5compat-graphicaleffects qml6-module-org-kde-pipewire qml6-module-qtquick-dialogs
)
# Clean Debian roots (scripts/in-debian.sh); the rest they need (unshare,
# mount, chroot, overlayfs) every Debian has.
dist_packages=(mmdebstrap)
windows_packages=(
  g++-mingw-w64-x86-64 g++-mingw-w64-i686
  # The tests' GoogleTest, built from its sources by the cross compiler.
  googletest
)
# The exe's resources are read back on the host.
windows_test_packages=(python3-pefile)
wine_packages=(
  # Wine's windows show Chinese in run's font (fonts-wqy-microhei).
  wine64 wine wine32:i386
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
  echo "usage: $0 [--list] run|dist|test|windows|windows-test|bench…" >&2
  exit 2
fi

export DEBIAN_FRONTEND=noninteractive
# The upstream version of a package as installed, else as it would be
# installed (a fresh root has no package lists to read that from yet).
version_of() {
  local v
  v=$(dpkg-query -W -f='${db:Status-Abbrev}${Version}' "$1" 2>/dev/null || true)
  case "$v" in
    'ii '*) v=${v#ii } ;;
    *)
      if ! compgen -G '/var/lib/apt/lists/*_Packages' >/dev/null; then
        "${sudo_cmd[@]}" apt-get update -qq >&2
      fi
      v=$(apt-cache policy "$1" 2>/dev/null | sed -n 's/^ *Candidate: //p')
      ;;
  esac
  v=${v#*:}
  echo "${v%%-*}"
}
at_least() { [ -n "$1" ] && dpkg --compare-versions "$1" ge "$2"; }

want=()
if printf '%s\n' "$@" | grep -qvx dist; then want+=("${build_packages[@]}"); fi
for group in "$@"; do
  case "$group" in
    run)
      want+=("${run_packages[@]}")
      # From Qt 6.5 on, Qt's xcb platform plugin does not load without
      # libxcb-cursor: named here rather than left to Qt's own dependencies.
      if at_least "$(version_of libqt6gui6)" 6.5; then want+=(libxcb-cursor0); fi
      ;;
    dist) want+=("${dist_packages[@]}") ;;
    test)
      want+=("${test_packages[@]}")
      if at_least "$(version_of xdg-desktop-portal-kde)" 6; then
        want+=("${plasma6_packages[@]}")
      else
        want+=("${plasma5_packages[@]}")
      fi
      # A headless labwc offering ext-image-copy-capture with wlr-screencopy
      # withheld (its <privilegedInterfaces>), from 0.20 (Debian testing).
      if at_least "$(version_of labwc)" 0.20; then want+=(labwc); fi
      ;;
    windows) want+=("${windows_packages[@]}") ;;
    windows-test)
      want+=("${windows_test_packages[@]}")
      # Debian testing is without Wine at times (out of it while it has
      # release-critical bugs): the tests that need it are then skipped.
      case "$(version_of wine)" in
        '' | '(none)') echo "$0: no Wine in this release's archive: the Windows tests that need it will be skipped" >&2 ;;
        *) want+=("${wine_packages[@]}") ;;
      esac
      ;;
    bench) want+=("${bench_packages[@]}") ;;
    *)
      echo "$0: no group $group" >&2
      exit 2
      ;;
  esac
done

if [ "$list" = 1 ]; then
  printf '%s\n' "${want[@]}" | awk '!seen[$0]++'
  exit 0
fi

update=0
if printf '%s\n' "${want[@]}" | grep -q ':i386$' &&
  ! dpkg --print-foreign-architectures | grep -qx i386; then
  "${sudo_cmd[@]}" dpkg --add-architecture i386
  update=1
fi

missing=()
for p in "${want[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ] || [ "$update" = 1 ]; then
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
