# shellcheck shell=bash
# Clean Debian roots, made once per machine and kept in a cache, shared by
# scripts/in-debian.sh (a root as a newcomer has it, with some of
# install-deps.sh's groups) and tests/download/root.sh (the download test's
# roots, with only what a desktop has). Sourced, not run.
#
#   debian_root_path tar|dir NAME SUITE MMDEBSTRAP-OPTION…
#   debian_root      tar|dir NAME SUITE MMDEBSTRAP-OPTION…
#
# debian_root prints the path of a root of Debian SUITE (bookworm, trixie,
# forky, sid…) that mmdebstrap made with the options from the archive this
# machine's apt sources name (Debian's own otherwise), making it first where
# it is missing: a tarball, NAME-KEY.tar.zst, or a folder, NAME-KEY, in the
# cache (/var/cache/quenfold, or ~/.cache/quenfold when not root;
# QUENFOLD_ROOT_CACHE says otherwise). debian_root_path prints the same path
# and makes nothing. KEY is made from the suite, the archive, the options and
# the contents of the files named in the array debian_root_inputs (what the
# options' hooks run), so a root made otherwise is made anew. One maker of a
# root at a time: the others wait and take its root.
#
# Of the roots of one NAME, the two used last are kept (two checkouts with
# different package lists do not remake each other's roots in turn), and
# never one in use: a user of a folder root holds a shared lock on PATH.use
# (debian_root_use) for as long as it has the root mounted. rm -r the cache
# renews them all.

# A failing step inside $(debian_root …) ends it, as it would outside.
shopt -s inherit_errexit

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

# The options every root of SUITE is made with. Testing and unstable come
# from an archive whose Release files may be past their Valid-Until (a
# snapshot); apt refuses them unless told, and the root keeps the option for
# its own apt.
debian_root_suite_options() {
  case "$1" in
    bookworm | trixie | stable | oldstable) ;;
    *) echo "--aptopt=Acquire::Check-Valid-Until \"false\"" ;;
  esac
}

debian_root_path() {
  local format=$1 name=$2 suite=$3
  shift 3
  local key suffix=''
  key=$({
    printf '%s\n' "$suite" "$(debian_root_mirror)" "$(debian_root_suite_options "$suite")" "$@"
    [ ${#debian_root_inputs[@]} -eq 0 ] || cat "${debian_root_inputs[@]}"
  } | sha256sum | cut -c1-12)
  [ "$format" = dir ] || suffix=.tar.zst
  echo "$(debian_root_cache)/$name-$key$suffix"
}

# Holds a shared lock on the root at PATH on a descriptor the caller keeps
# (and its children) until it ends: while it is held, the root is not removed.
debian_root_use() {
  exec {debian_root_used}>"$1.use"
  flock -s "$debian_root_used"
}

debian_root() {
  local format=$1 name=$2 suite=$3
  shift 3
  local mirror cache path suffix='' lock suite_option other used
  mirror=$(debian_root_mirror)
  cache=$(debian_root_cache)
  path=$(debian_root_path "$format" "$name" "$suite" "$@")
  suite_option=$(debian_root_suite_options "$suite")
  [ "$format" = dir ] || suffix=.tar.zst
  mkdir -p "$cache"
  exec {lock}>"$cache/.lock-$name"
  flock "$lock"
  if [ ! -e "$path" ]; then
    echo "making a clean Debian $suite root ($name) from $mirror, once per machine" >&2
    local partial=$cache/partial-$name$suffix
    rm -rf --one-file-system "$partial"
    if ! mmdebstrap ${suite_option:+"$suite_option"} "$@" "$suite" "$partial" "$mirror" >&2; then
      rm -rf --one-file-system "$partial"
      exec {lock}>&-
      return 1
    fi
    mv "$partial" "$path"
  fi
  touch -c "$path"
  # Other roots of this name (the key is twelve hex digits), those used last
  # first: the newest stays beside this one, the rest go unless in use.
  local kept=0
  while IFS= read -r other; do
    [ "$other" != "$path" ] || continue
    kept=$((kept + 1))
    [ "$kept" -gt 1 ] || continue
    exec {used}>"$other.use"
    if flock -n -x "$used"; then rm -rf --one-file-system "$other" "$other.use"; fi
    exec {used}>&-
  done < <(find "$cache" -maxdepth 1 -name "$name-????????????$suffix" -printf '%T@ %p\n' |
    sort -rn | cut -d' ' -f2-)
  exec {lock}>&-
  echo "$path"
}
