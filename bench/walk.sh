#!/usr/bin/env bash
# Walking and measuring benchmark (not a test). On one tree of 100,000 files (1,000 folders of
# 100 text files of 200 bytes to 16 KB), made three times: on ext4, on btrfs mounted with
# compress=zstd (its files are compressed by the mount option) and on plain btrfs, it times side
# by side, warm and cold:
#   du -s -B1                               the reference
#   ncdu -0 -x -o /dev/null                 one thread
#   gdu -n -p -s                            two threads (Go)
#   compsize                                btrfs only: exact sizes from the extent tree
#   vorlane-cli --dry-run -R --no-backup    text lines, and with --json
#   vorlane-cli --dry-run --no-backup       the tree as one folder item
#   MeasureItemSize                         bench/measure_size_bench on the tree
# and the peak memory of the dry run. Each volume is a loop image; a cold run remounts it and
# drops the image's own pages from the page cache, so the rest of the machine keeps its caches.
#
# Usage (root): bench/walk.sh [build-dir] [rounds]
#   WALK_TREE=/usr/share: copy that tree onto each volume instead of making the generated one.
#   BASELINE_CLI=/path/to/vorlane-cli, BASELINE_MEASURE=/path/to/measure_size_bench: add rows for
#   an older build, measured in the same rounds.
set -euo pipefail

build=${1:-build}
rounds=${2:-5}
here=$(cd "$(dirname "$0")" && pwd)
cli=$(realpath "$build/cli/vorlane-cli")
measure=$(realpath "$build/bench/measure_size_bench")
die() { echo "walk.sh: $*" >&2; exit 1; }
[ "$(id -u)" = 0 ] || die "needs root (loop mounts; exact btrfs sizes)"
[ -x "$cli" ] && [ -x "$measure" ] || die "build first: cmake --build $build --target vorlane-cli measure_size_bench"
for tool in mkfs.btrfs mkfs.ext4 compsize python3; do
  command -v "$tool" >/dev/null || die "$tool is missing (scripts/setup.sh installs it)"
done
# ncdu and gdu are only anchors for this benchmark, not needed by Vorlane.
if ! command -v ncdu >/dev/null || ! command -v gdu >/dev/null; then
  echo "walk.sh: installing ncdu and gdu (anchors of this benchmark only)" >&2
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends ncdu gdu >/dev/null
fi

work=$(mktemp -d /tmp/vorlane_walk_XXXXXX)
declare -A options=([ext4]="" [btrfs-zstd]="compress=zstd" [btrfs]="")
cleanup() {
  for v in "${!options[@]}"; do mountpoint -q "$work/$v" && umount "$work/$v"; done
  rm -rf "$work"
}
trap cleanup EXIT

mount_command() {  # name
  local o=loop
  [ -n "${options[$1]}" ] && o="$o,${options[$1]}"
  echo "mount -o $o $work/$1.img $work/$1"
}
# A cold start for one volume: unmounted (its caches go), the image's pages dropped.
cold_command() {  # name
  echo "umount $work/$1 && python3 -c 'import os,sys; os.posix_fadvise(os.open(sys.argv[1], os.O_RDONLY), 0, 0, os.POSIX_FADV_DONTNEED)' $work/$1.img && $(mount_command "$1")"
}

echo "Making the trees ..." >&2
for v in ext4 btrfs-zstd btrfs; do
  mkdir "$work/$v"
  truncate -s 4G "$work/$v.img"
  if [ "$v" = ext4 ]; then mkfs.ext4 -q -F "$work/$v.img"; else mkfs.btrfs -q -f "$work/$v.img" >/dev/null; fi
  $(mount_command "$v")
  if [ -n "${WALK_TREE:-}" ]; then
    cp -a "$WALK_TREE" "$work/$v/tree"
  else
  python3 - "$work/$v/tree" <<'PY'
import os, sys
root = sys.argv[1]
line = b"Vorlane measures what the disk really holds, file by file.\n"
for d in range(1000):
    folder = os.path.join(root, "t%02d" % (d // 10), "folder%04d" % d)
    os.makedirs(folder)
    for f in range(100):
        size = 200 + ((d * 100 + f) * 7919) % 16000
        with open(os.path.join(folder, "file%03d.txt" % f), "wb") as out:
            out.write((line * (size // len(line) + 1))[:size])
PY
  fi
  sync -f "$work/$v"
done

echo "Machine: $(nproc) cores, kernel $(uname -r); $(date -u +%Y-%m-%dT%H:%MZ); tree: ${WALK_TREE:-generated}, $(find "$work/ext4/tree" | wc -l) entries"
echo
for v in ext4 btrfs-zstd btrfs; do
  t=$work/$v/tree
  entries=(
    "du -s -B1::du -s -B1 $t"
    "ncdu (1 thread)::ncdu -0 -x -o /dev/null $t"
    "gdu (2 threads)::gdu -n -p -s $t"
  )
  [ "$v" != ext4 ] && entries+=("compsize::compsize $t")
  entries+=(
    "vorlane-cli --dry-run -R::$cli --dry-run -R --no-backup $t"
    "vorlane-cli --dry-run -R --json::$cli --dry-run -R --no-backup --json $t"
    "vorlane-cli one folder item::$cli --dry-run --no-backup $t"
    "MeasureItemSize::$measure $t"
  )
  [ -n "${BASELINE_CLI:-}" ] && entries+=("baseline vorlane-cli --dry-run -R::$BASELINE_CLI --dry-run -R --no-backup $t"
                                         "baseline one folder item::$BASELINE_CLI --dry-run --no-backup $t")
  [ -n "${BASELINE_MEASURE:-}" ] && entries+=("baseline MeasureItemSize::$BASELINE_MEASURE $t")
  echo "### $v"
  echo
  # One untimed pass warms the caches.
  for e in "${entries[@]}"; do bash -c "${e#*::}" >/dev/null 2>&1 || true; done
  python3 "$here/side_by_side.py" --rounds "$rounds" --title "$v, warm cache" "${entries[@]}"
  cold_entries=()
  for e in "${entries[@]}"; do cold_entries+=("${e%%::*}::$(cold_command "$v")::${e#*::}"); done
  python3 "$here/side_by_side.py" --rounds "$rounds" --title "$v, cold cache" "${cold_entries[@]}"
  peak=$(/usr/bin/time -f %M "$cli" --dry-run -R --no-backup --json "$t" 2>&1 >/dev/null | tail -1)
  echo "Peak memory of \`vorlane-cli --dry-run -R --json\`: $((peak / 1024)) MB (maximum resident set)."
  echo
done
