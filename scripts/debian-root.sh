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
# machine's apt sources name (mmdebstrap's choice where they name none),
# making it first where it is missing: a tarball, NAME-KEY.tar.zst, or a
# folder, NAME-KEY, in the cache (/var/cache/quenfold, or ~/.cache/quenfold
# when not root; QUENFOLD_ROOT_CACHE says otherwise). debian_root_path prints
# the same path and makes nothing. KEY is made from the suite, the archive,
# the options and the contents of the files named in the array
# debian_root_inputs (what the options' hooks run), so a root made otherwise
# is made anew. One maker of a root at a time: the others wait and take its
# root. A root that cannot be made returns 2 where the archive could not be
# reached, 1 otherwise, and says why on stderr (apt's errors from
# mmdebstrap's words, which go to stderr as they come).
#
# Of the roots of one NAME, the two used last are kept (two checkouts with
# different package lists do not remake each other's roots in turn), and
# never one in use: a user of a folder root holds a shared lock on PATH.use
# (debian_root_use) for as long as it has the root mounted. The .use files
# stay when their root goes: a run may have one open, waiting for its lock,
# and a new file of that name would be another lock. rm -r the cache renews
# them all.
#
# The functions run inside $(…), often in a condition (if ! x=$(…), … ||),
# where bash ignores errexit: each step that can fail returns explicitly.

debian_root_inputs=()

# The archive as this machine's apt sources name it; nothing where they name
# no Debian archive, and mmdebstrap chooses.
debian_root_mirror() {
  cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources \
    2>/dev/null | grep -oE '(https?|file)://[^ ]+/debian/?( |$)' | head -n1 | tr -d ' ' || true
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
  } | sha256sum | cut -c1-12) || return 1
  [ "$format" = dir ] || suffix=.tar.zst
  echo "$(debian_root_cache)/$name-$key$suffix"
}

# Holds a shared lock on the root at PATH on a descriptor the caller keeps
# (and its children) until it ends: while it is held, the root is not removed.
debian_root_use() {
  exec {debian_root_used}>"$1.use" || return 1
  flock -s "$debian_root_used" || return 1
}

# Whether the archives a failed root's apt sources name could not be reached
# (said on stderr), where mmdebstrap left them in ROOT: each suite's InRelease
# fetched again. A server's answer (404 for a suite it lacks) is an archive
# reached.
debian_root_unreachable() {
  local root=$1 uri answer said=1
  while IFS= read -r uri; do
    answer=$(/usr/lib/apt/apt-helper -o APT::Sandbox::User=root download-file "$uri" \
      "$root/probe" 2>&1) && continue
    if ! grep -qE "^E: Failed to fetch [^ ]+ +[0-9]{3} " <<<"$answer"; then
      grep '^E: Failed to fetch' <<<"$answer" >&2 || echo "$answer" >&2
      said=0
    fi
  done < <(cat "$root/etc/apt/sources.list" "$root"/etc/apt/sources.list.d/*.list 2>/dev/null |
    awk '$1 == "deb" { i = 2; if ($i ~ /^\[/) { while ($i !~ /\]$/) i++; i++ }
                       print $i "/dists/" $(i + 1) "/InRelease" }')
  return "$said"
}

# Makes the root at PATH; the lock on the cache is on descriptor LOCK, which
# mmdebstrap and what its hooks start do not get: a daemon one of them left
# would hold it for ever.
debian_root_make() {
  local lock=$1 path=$2 partial=$3 mirror=$4 suite=$5
  shift 5
  local log=$partial.log status=0
  rm -rf --one-file-system "$partial" "$log" || return 1
  mmdebstrap "$@" "$suite" "$partial" ${mirror:+"$mirror"} {lock}>&- 2>&1 |
    tee "$log" {lock}>&- >&2 ||
    status=$?
  if [ "$status" -ne 0 ]; then
    if [ -d "$partial" ] && debian_root_unreachable "$partial" 2>"$log.why"; then
      echo "the Debian archive could not be reached for $suite:" >&2
      sed 's/^/  /' "$log.why" >&2
      status=2
    else
      echo "no Debian $suite root could be made; apt and mmdebstrap said:" >&2
      grep -E '^E: ' "$log" | awk '!seen[$0]++' | tail -n 8 | sed 's/^/  /' >&2
      status=1
    fi
    rm -rf --one-file-system "$partial" "$log" "$log.why"
    return "$status"
  fi
  rm -f "$log" || return 1
  mv "$partial" "$path" || return 1
}

debian_root() {
  local format=$1 name=$2 suite=$3
  shift 3
  local mirror cache path suffix='' lock suite_option other used status
  mirror=$(debian_root_mirror) || return 1
  cache=$(debian_root_cache) || return 1
  path=$(debian_root_path "$format" "$name" "$suite" "$@") || return 1
  suite_option=$(debian_root_suite_options "$suite") || return 1
  [ "$format" = dir ] || suffix=.tar.zst
  mkdir -p "$cache" || return 1
  exec {lock}>"$cache/.lock-$name" || return 1
  flock "$lock" || return 1
  if [ ! -e "$path" ]; then
    echo "making a clean Debian $suite root ($name) from ${mirror:-the archive mmdebstrap picks}, once per machine" >&2
    status=0
    debian_root_make "$lock" "$path" "$cache/partial-$name$suffix" "$mirror" "$suite" \
      ${suite_option:+"$suite_option"} "$@" || status=$?
    if [ "$status" -ne 0 ]; then
      exec {lock}>&-
      return "$status"
    fi
  fi
  touch -c "$path" || return 1
  # Other roots of this name (the key is twelve hex digits), those used last
  # first: the newest stays beside this one, the rest go unless in use.
  local kept=0
  while IFS= read -r other; do
    [ "$other" != "$path" ] || continue
    kept=$((kept + 1))
    [ "$kept" -gt 1 ] || continue
    exec {used}>"$other.use" || continue
    if flock -n -x "$used"; then rm -rf --one-file-system "$other" || true; fi
    exec {used}>&-
  done < <(find "$cache" -maxdepth 1 -name "$name-????????????$suffix" -printf '%T@ %p\n' |
    sort -rn | cut -d' ' -f2-)
  exec {lock}>&-
  echo "$path"
}
