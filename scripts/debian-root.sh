# shellcheck shell=bash
# Clean Debian roots, made once per machine and kept in a cache, shared by
# scripts/in-debian.sh (a root as a newcomer has it, with some of
# install-deps.sh's groups) and tests/download/root.sh (the download test's
# roots, with only what a desktop has). Sourced, not run.
#
#   debian_root tar|dir NAME SUITE MMDEBSTRAP-OPTION…
#
# prints the path of a root of Debian SUITE (bookworm, trixie…) that
# mmdebstrap made with the options from the archive this machine's apt
# sources name (Debian's own otherwise): a tarball, NAME-KEY.tar.zst, or a
# folder, NAME-KEY, in the cache (/var/cache/quenfold, or ~/.cache/quenfold
# when not root; QUENFOLD_ROOT_CACHE says otherwise). KEY is made from the
# suite, the archive, the options and the contents of the files named in the
# array debian_root_inputs (what the options' hooks run), so a root made
# otherwise is made anew, and the old one removed; rm -r the cache renews
# them all. One maker of a root at a time: the others wait and take its root.

debian_root_inputs=()

# The archive as this machine's apt sources name it, Debian's own otherwise.
debian_root_mirror() {
  local mirror
  mirror=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources \
    2>/dev/null | grep -oE '(https?|file)://[^ ]+/debian/?( |$)' | head -n1 | tr -d ' ' || true)
  echo "${mirror:-http://deb.debian.org/debian}"
}

debian_root_cache() {
  if [ "$(id -u)" -eq 0 ]; then
    echo "${QUENFOLD_ROOT_CACHE:-/var/cache/quenfold}"
  else
    echo "${QUENFOLD_ROOT_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/quenfold}"
  fi
}

debian_root() {
  local format=$1 name=$2 suite=$3
  shift 3
  local mirror cache key path suffix='' lock
  mirror=$(debian_root_mirror)
  cache=$(debian_root_cache)
  key=$({
    printf '%s\n' "$suite" "$mirror" "$@"
    [ ${#debian_root_inputs[@]} -eq 0 ] || cat "${debian_root_inputs[@]}"
  } | sha256sum | cut -c1-12)
  [ "$format" = dir ] || suffix=.tar.zst
  path=$cache/$name-$key$suffix
  mkdir -p "$cache"
  exec {lock}>"$cache/.lock-$name"
  flock "$lock"
  if [ ! -e "$path" ]; then
    # Roots of this name made otherwise: the key is twelve hex digits.
    rm -rf "$cache/$name-"????????????"$suffix"
    echo "making a clean Debian $suite root ($name) from $mirror, once per machine" >&2
    local partial=$cache/partial-$name$suffix
    rm -rf "$partial"
    if ! mmdebstrap "$@" "$suite" "$partial" "$mirror" >&2; then
      rm -rf "$partial"
      exec {lock}>&-
      return 1
    fi
    mv "$partial" "$path"
  fi
  exec {lock}>&-
  echo "$path"
}
