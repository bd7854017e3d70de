#!/usr/bin/env bash
# Size measurement over a 100,000-file tree, against du and compsize on the same tree.
#   sudo bench/measure_size.sh [build-dir]
# Makes the tree twice, each on its own loop volume so that a remount gives an uncached walk
# without dropping the whole machine's caches: ext4 (plain st_blocks rule) and btrfs with zstd
# (exact extent search). Prints a Markdown block for
# bench/RESULTS.md. Needs root, btrfs-progs, compsize and hyperfine.
set -euo pipefail

build=${1:-build}
tool=$(realpath "$build/bench/measure_size_bench")
[[ -x $tool ]] || { echo "build measure_size_bench first (cmake --build $build --target measure_size_bench)" >&2; exit 1; }
[[ $(id -u) == 0 ]] || { echo "needs root (loop mount)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/vorlane_measure_XXXXXX")
mnt=$work/mnt
ext=$work/ext4
cleanup() {
  mountpoint -q "$mnt" && umount "$mnt"
  mountpoint -q "$ext" && umount "$ext"
  rm -rf "$work"
}
trap cleanup EXIT

make_tree() { python3 "$(dirname "$0")/make_tree.py" "$1"; }

mean() { python3 -c "import json,sys; print(json.load(open(sys.argv[1]))['results'][int(sys.argv[2])]['mean'])" "$1" "$2"; }

compare() {  # label tree [prepare-command]
  local label=$1 tree=$2 prepare=${3:-true}
  hyperfine -N --style none --warmup 1 --runs 5 --export-json "$work/warm.json" \
    "du -s -B1 $tree" "$tool $tree" >/dev/null
  hyperfine --style none --runs 3 --prepare "$prepare" --export-json "$work/cold.json" \
    "du -s -B1 $tree" "$tool $tree" >/dev/null
  python3 - "$label" "$work/warm.json" "$work/cold.json" <<'PY'
import json, sys
label, warm, cold = sys.argv[1], json.load(open(sys.argv[2])), json.load(open(sys.argv[3]))
for name, data in (("cached", warm), ("uncached", cold)):
    du, ours = (r["mean"] for r in data["results"])
    print(f"| {label}, {name} | {du*1000:.0f} ms | {ours*1000:.0f} ms | {ours/du:.2f} |")
PY
}

echo "Making the trees ..." >&2
truncate -s 4G "$work/ext4-image"
mkfs.ext4 -q -F "$work/ext4-image" >/dev/null
mkdir "$ext"
mount -o loop "$work/ext4-image" "$ext"
make_tree "$ext/tree"
sync -f "$ext"
truncate -s 4G "$work/image"
mkfs.btrfs -q -f "$work/image" >/dev/null
mkdir "$mnt"
mount -o loop,compress=zstd "$work/image" "$mnt"
make_tree "$mnt/tree"
sync -f "$mnt"
chmod 755 "$work"

echo "### MeasureItemSize vs du -s -B1, 100,000 files in 1,000 folders"
echo
echo "| tree | du -s -B1 | MeasureItemSize | ratio |"
echo "|---|---|---|---|"
compare "ext4 (st_blocks)" "$ext/tree" "umount $ext && mount -o loop $work/ext4-image $ext"
# Remounting drops the loop volume's caches without touching the rest of the machine.
compare "btrfs zstd (extent search, root)" "$mnt/tree" "umount $mnt && mount -o loop,compress=zstd $work/image $mnt"
echo

read -r logical physical _ < <("$tool" "$mnt/tree")
read -r _ estimate _ < <(setpriv --reuid=nobody --regid=nogroup --clear-groups "$tool" "$mnt/tree")
du_bytes=$(du -s -B1 "$mnt/tree" | cut -f1)
compsize_bytes=$(compsize -b "$mnt/tree" | awk '$1 == "TOTAL" {print $3}')
echo "### Physical bytes on the btrfs zstd tree"
echo
echo "| measure | bytes |"
echo "|---|---|"
echo "| logical (sum of lengths) | $logical |"
echo "| du -s -B1 (st_blocks, uncompressed) | $du_bytes |"
echo "| compsize -b, Disk Usage | $compsize_bytes |"
echo "| MeasureItemSize as root (extent search) | $physical |"
echo "| MeasureItemSize as nobody (FIEMAP estimate) | $estimate |"
echo
echo "Extent search vs compsize: $((physical - compsize_bytes)) bytes apart; FIEMAP estimate (one tally for the walk) over" \
     "by $((estimate - compsize_bytes)) bytes ($(( (estimate - compsize_bytes) / 100000 )) per file)."
