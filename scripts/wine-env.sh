# shellcheck shell=bash
# Sourced by the scripts that run the Windows program under Wine. Chooses the
# build to run and the Wine to run it with, builds it when it is missing, and
# makes a fresh prefix. The same choice as scripts/test-windows.sh: the i686
# build under 32-bit Wine, or where the kernel runs no 32-bit code (no wine32),
# an x86_64 build of the same sources under 64-bit Wine.
#
#   wine_choose_build LOG_DIR   sets build, wine (array), wineserver, WINEARCH
#   wine_fresh_prefix LOG_DIR   a new $WINEPREFIX, its server kept up
#
# Callers set WINEPREFIX before these run.
export WINEDEBUG=-all
wineserver=/usr/lib/wine/wineserver

wine_choose_build() {  # log_dir
  local root
  root=$(pwd)
  if /usr/lib/wine/wine --version >/dev/null 2>&1; then
    build=build/windows
    wine=(wine)
    export WINEARCH=win32
    if [ ! -f "$build/build.ninja" ]; then
      cmake --preset windows >"$1/configure.log" 2>&1 || { tail -n 40 "$1/configure.log"; return 1; }
    fi
  else
    echo "note: this kernel cannot run 32-bit programs; running an x86_64 build under 64-bit Wine"
    build=build/windows-x86_64
    export WINEARCH=win64 WINELOADER=/usr/lib/wine/wine64
    wine=(/usr/lib/wine/wine64)
    if [ ! -f "$build/build.ninja" ]; then
      cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" \
        -DQUENFOLD_MINGW_TRIPLE=x86_64-w64-mingw32 -DCMAKE_BUILD_TYPE=Release \
        -DQUENFOLD_WERROR=ON -DQUENFOLD_TESTS=ON >"$1/configure.log" 2>&1 ||
        { tail -n 40 "$1/configure.log"; return 1; }
    fi
  fi
}

wine_fresh_prefix() {  # log_dir
  "$wineserver" -k >/dev/null 2>&1
  rm -rf "$WINEPREFIX"
  "${wine[@]}" wineboot -i >"$1/wineboot.log" 2>&1
  "$wineserver" -w
  "$wineserver" -p >/dev/null 2>&1  # keep the server up between programs
}
