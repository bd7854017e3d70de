#!/usr/bin/env bash
# How often the desktop program walks one item (not a test): a folder of 100,000 files in 1,001
# folders (make_tree.py) on a btrfs loop volume is dropped on the window and shown (the Compress
# button enabled), then compressed without a backup. For each part, `strace -f -c` counts the
# folder reads (getdents64) and status queries (statx, newfstatat, fstat) of the whole process;
# an idle start of the program is counted too and taken off. Walls are without strace, cached,
# beside `du -s` of the same tree (best of three each).
#
# Usage (root): bench/one_pass.sh [build-dir]
set -euo pipefail

BUILD=${1:-build}
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/volume.sh"
[ "$(id -u)" = 0 ] || die "needs root (loop mount)"
TOOL=$(realpath "$BUILD/bench/app_stall")
[ -x "$TOOL" ] || die "build it first: cmake --build $BUILD --target app_stall"
needs_tools strace mkfs.btrfs

btrfs_volume vorlane_one_pass 4G
WORK=$work MNT=$mnt
mkdir -p "$WORK/home/config" "$WORK/home/data"
python3 "$HERE/make_tree.py" "$MNT/tree"
sync -f "$MNT"
export HOME=$WORK/home XDG_CONFIG_HOME=$WORK/home/config XDG_DATA_HOME=$WORK/home/data
export VORLANE_BENCH_NO_BACKUP=1 VORLANE_BENCH_BACKUPS=$MNT/backups/
entries=$(find "$MNT/tree" | wc -l)

# Calls of one kind in an `strace -c` summary.
calls() { awk -v name="$2" '$NF == name { print $4 }' "$1" | head -n 1; }
count() {  # label file...: getdents64 and status calls, less the idle start's
  local out=$WORK/$1.strace; shift
  strace -f -c -o "$out" "$@" >/dev/null 2>&1
  local g=0 s=0 n
  for n in $(calls "$out" getdents64); do g=$((g + n)); done
  for k in statx newfstatat fstat; do n=$(calls "$out" "$k"); s=$((s + ${n:-0})); done
  echo "$g $s"
}
best() {  # the best wall of three runs of a command printing "wall N ms"
  local best=
  for _ in 1 2 3; do
    local ms; ms=$("$@" 2>/dev/null | sed -n 's/.*wall \([0-9]*\) ms.*/\1/p' | head -n 1)
    [ -z "$best" ] || [ "$ms" -lt "$best" ] && best=$ms
  done
  echo "$best"
}
du_wall() {
  local start end; start=$(date +%s%N); du -s "$MNT/tree" >/dev/null; end=$(date +%s%N)
  echo "wall $(( (end - start) / 1000000 )) ms"
}

du -s "$MNT/tree" >/dev/null  # cached from here on
read -r idle_g idle_s < <(count idle "$TOOL" idle 0)
read -r drop_g drop_s < <(count drop "$TOOL" inspect "$MNT/tree")
read -r du_g du_s < <(count du du -s "$MNT/tree")
drop_ms=$(best "$TOOL" inspect "$MNT/tree")
du_ms=$(best du_wall)
echo "tree: $entries entries (1,001 folders), cached"
echo "du -s:               getdents64 $du_g, status calls $du_s, wall $du_ms ms"
echo "drop to Compress:    getdents64 $((drop_g - idle_g)), status calls $((drop_s - idle_s))" \
     "($(awk -v s=$((drop_s - idle_s)) -v e="$entries" 'BEGIN { printf "%.2f", s / e }') per entry)," \
     "wall $drop_ms ms ($(awk -v a="$drop_ms" -v b="$du_ms" 'BEGIN { printf "%.2f", a / b }') x du -s)"
read -r comp_g comp_s < <(count compress "$TOOL" compress "$MNT/tree")
echo "Compress to result:  getdents64 $((comp_g - drop_g)), status calls $((comp_s - drop_s))" \
     "(the drop's taken off as well)"
