#!/usr/bin/env bash
# Runs a command as root in a clean Debian root as a newcomer has it: Debian
# SUITE's important packages and make (mmdebstrap --variant=important), and
# then scripts/install-deps.sh GROUP… run inside it. The root is made once per
# machine and cached (scripts/debian-root.sh), and made anew when
# install-deps.sh or the recipe below changes. Each run has a throwaway copy
# of it, an overlay whose changes live in memory, so the cached root stays as
# it was made.
#
#   bash scripts/in-debian.sh SUITE GROUP… -- COMMAND…
#
# The command starts in this checkout, which is at its own path inside and
# writable; the cache is there at its own path too, for roots within the
# root. The run has namespaces of its own (mounts, process ids, IPC, host
# name): whatever it starts dies with it. /proc, /dev and /sys are the
# machine's, /dev/shm, /tmp and /run fresh tmpfs, and the network the
# machine's (apt). The environment is a fresh one, with the QUENFOLD_
# variables, CI, TERM and CMAKE_BUILD_PARALLEL_LEVEL passed on. Needs root
# (sudo otherwise, and what the command writes in the checkout is then
# handed back to the one who ran it). Exits 77, saying why, only where this
# machine cannot make a root (neither root nor sudo, no mmdebstrap) or the
# Debian archive could not be reached; a root that could not be made
# otherwise (a package gone from the release, install-deps.sh failing in it)
# exits 1 with apt's words; else the command's status.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd -P)
self=$here/$(basename "$0")

# The variables the command is given, as NAME=VALUE.
passed_on() {
  local variable
  for variable in $(compgen -e); do
    case "$variable" in
      QUENFOLD_* | CI | TERM | CMAKE_BUILD_PARALLEL_LEVEL) printf '%s=%s\0' "$variable" "${!variable}" ;;
    esac
  done
}

if [ "${1:-}" = --inside ]; then
  shift
  lower=$1 mnt=$2 checkout=$3 cache=$4
  shift 4
  # The copy: the cached root below, the run's changes in a tmpfs above.
  mount -t tmpfs -o mode=755 tmpfs "$mnt"
  mkdir "$mnt/upper" "$mnt/work" "$mnt/root"
  mount -t overlay overlay -o "lowerdir=$lower,upperdir=$mnt/upper,workdir=$mnt/work" "$mnt/root"
  root=$mnt/root
  mount -t proc proc "$root/proc"
  mount --rbind /sys "$root/sys"
  mount --rbind /dev "$root/dev"
  mount -t tmpfs -o mode=1777 tmpfs "$root/dev/shm"
  mount -t tmpfs -o mode=1777 tmpfs "$root/tmp"
  mount -t tmpfs -o mode=755 tmpfs "$root/run"
  # After /tmp and /run, which may hold them.
  mkdir -p "$root$checkout" "$root$cache"
  mount --bind "$checkout" "$root$checkout"
  mount --bind "$cache" "$root$cache"
  cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
  mapfile -d '' -t passed < <(passed_on)
  # shellcheck disable=SC2016 # the inner shell's own arguments
  exec chroot "$root" env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    HOME=/root LANG=C.UTF-8 "${passed[@]}" sh -c 'cd "$0" && exec "$@"' "$checkout" "$@"
fi

suite=${1:?which Debian suite?}
shift
groups=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do
  groups+=("$1")
  shift
done
if [ $# -lt 2 ]; then
  echo "usage: $0 SUITE GROUP… -- COMMAND…" >&2
  exit 2
fi
shift

if [ "$(id -u)" -ne 0 ]; then
  if [ -t 0 ] || sudo -n true 2>/dev/null; then
    # sudo keeps none of them itself.
    mapfile -d '' -t passed < <(passed_on)
    exec sudo env "${passed[@]}" QUENFOLD_IN_DEBIAN_OWNER="$(id -u):$(id -g)" \
      bash "$self" "$suite" "${groups[@]}" -- "$@"
  fi
  echo "$0: skipped: a clean Debian root needs root or sudo (chroot, mounts), and neither is here" >&2
  exit 77
fi
if ! command -v mmdebstrap >/dev/null; then
  echo "$0: skipped: a clean Debian root is made by mmdebstrap, which is not installed (install-deps.sh dist)" >&2
  exit 77
fi

# shellcheck source=scripts/debian-root.sh
. "$here/debian-root.sh"
checkout=$(cd "$here/.." && pwd -P)
export QUENFOLD_INSTALL_DEPS=$here/install-deps.sh
name=debian-$suite${groups[*]:+-$(
  IFS=-
  echo "${groups[*]}"
)}
# The install in a hook, once the root is whole: it runs with the root's
# own apt, as on a machine of that release. The package lists stay, as a
# machine keeps them.
# shellcheck disable=SC2016 # expanded by mmdebstrap's shell
options=(--variant=important --include=make --skip=cleanup/apt/lists)
# No group: the root as a newcomer has it, make alone, whatever
# install-deps.sh says.
if [ ${#groups[@]} -gt 0 ]; then
  debian_root_inputs=("$here/install-deps.sh")
  # shellcheck disable=SC2016 # expanded by mmdebstrap's shell
  options+=(--customize-hook='cp "$QUENFOLD_INSTALL_DEPS" "$1/root/install-deps.sh"'
    --customize-hook="chroot \"\$1\" bash /root/install-deps.sh ${groups[*]}"
    --customize-hook='rm "$1/root/install-deps.sh"')
fi
cache=$(debian_root_cache)
mkdir -p "$cache/mnt"
# In use until this run and all it started end: no other run removes it.
used=$(debian_root_path dir "$name" "$suite" "${options[@]}")
debian_root_use "$used"
# The archive out of reach is this machine's lot, and skips; any other
# root that cannot be made (a package gone from the release) is a fault.
made=0
lower=$(debian_root dir "$name" "$suite" "${options[@]}") || made=$?
case "$made" in
  0) ;;
  2)
    echo "$0: skipped: the Debian archive could not be reached for $suite" >&2
    exit 77
    ;;
  *)
    echo "$0: failed: no clean Debian $suite root with ${groups[*]:-nothing} installed could be made" >&2
    exit 1
    ;;
esac
# $cache/mnt is where each run mounts its copy, in a mount namespace of its
# own: runs side by side each see their own.
status=0
unshare --mount --pid --fork --kill-child --ipc --uts \
  bash "$self" --inside "$lower" "$cache/mnt" "$checkout" "$(cd "$cache" && pwd -P)" "$@" || status=$?
# What the command wrote in the checkout (build/, dist/) belongs to whoever
# sudo ran this for, as it would had they built it themselves.
if [ -n "${QUENFOLD_IN_DEBIAN_OWNER:-}" ]; then
  find "$checkout" -xdev -uid 0 -exec chown -h "$QUENFOLD_IN_DEBIAN_OWNER" {} + || true
fi
exit "$status"
