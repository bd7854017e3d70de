# Shared by the benchmark scripts (sourced, not run): refusals, and a btrfs loop volume that is
# unmounted and removed when the script ends.

die() { echo "$(basename "$0"): $*" >&2; exit 1; }

# needs_tools TOOL...: stops when one is missing.
needs_tools() {
  for tool in "$@"; do
    command -v "$tool" >/dev/null || die "$tool is missing (scripts/setup.sh installs it)"
  done
}

# bench_cli BUILD: $cli, the vorlane-cli of the build folder BUILD, once the script is known to
# run as root (loop mounts) and the program to be built.
bench_cli() {
  [ "$(id -u)" = 0 ] || die "needs root (loop mount)"
  cli=$(realpath "$1/cli/vorlane-cli")
  [ -x "$cli" ] || die "build first: cmake --build $1 --target vorlane-cli"
}

# btrfs_volume PREFIX SIZE [OPTIONS]: a fresh btrfs image of SIZE ($work/image) mounted on $mnt
# (with OPTIONS, noatime unless given), under the new folder $work (/tmp/PREFIX_XXXXXX).
btrfs_volume() {
  work=$(mktemp -d "/tmp/$1_XXXXXX")
  mnt=$work/mnt
  trap 'mountpoint -q "$mnt" && umount "$mnt"; rm -rf "$work"' EXIT
  mkdir "$mnt"
  truncate -s "$2" "$work/image"
  mkfs.btrfs -q -f "$work/image" >/dev/null
  mount -o "loop,${3:-noatime}" "$work/image" "$mnt"
}

# disk_bytes PATH: the bytes compsize finds on disk under PATH.
disk_bytes() { compsize -b "$1" 2>/dev/null | awk '$1 == "TOTAL" {print $3}'; }

# summary_after: the after_bytes of the JSON summary line read from standard input.
summary_after() { grep '"type":"summary"' | python3 -c 'import json,sys; print(json.loads(sys.stdin.read())["after_bytes"])'; }
