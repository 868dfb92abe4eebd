# shellcheck shell=bash
# Sourced by the scripts that run the Windows program under Wine: which build
# runs here. The i686 build (preset windows) under 32-bit Wine, or where the
# kernel runs no 32-bit code, the x86_64 build of the same sources (preset
# windows-x86_64) under 64-bit Wine.
#
#   wine_choose_preset   sets preset, build and processor (for scripts/wine-run.sh)
wine_choose_preset() {
  if /usr/lib/wine/wine --version >/dev/null 2>&1; then
    preset=windows
    processor=i686
  else
    echo "note: this kernel cannot run 32-bit programs; running the x86_64 build under 64-bit Wine"
    preset=windows-x86_64
    processor=x86_64
  fi
  build=build/$preset
}
