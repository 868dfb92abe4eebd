# shellcheck shell=bash
# Sourced by the scripts that run the Windows program under Wine: which build
# runs here. The x86_64 build (preset windows-x86_64) under 64-bit Wine is the
# Windows program, and runs everywhere; the i686 build (preset windows), for
# 32-bit Windows, runs under 32-bit Wine only where the kernel runs 32-bit
# code (no emulation).
#
#   wine_choose_preset   sets preset, build and processor (for scripts/wine-run.sh)
#   wine_runs_32_bit     true where 32-bit Wine runs here
wine_choose_preset() {
  preset=windows-x86_64
  processor=x86_64
  build=build/$preset
}

wine_runs_32_bit() {
  /usr/lib/wine/wine --version >/dev/null 2>&1
}
