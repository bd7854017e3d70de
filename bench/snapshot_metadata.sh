#!/usr/bin/env bash
# What a run over a tree in a subvolume reports saved against what the volume frees (`df` after
# `btrfs filesystem sync`), with and without a read-only snapshot of the subvolume, and whether
# the dry run decided each file as the run did. The volume is mounted with the defaults
# (relatime), as a home is. Metadata is counted: with a snapshot, every changed file copies the
# tree leaves the snapshot shares.
# Usage: sudo bash bench/snapshot_metadata.sh BUILD_DIR [TREE...]   (default: /usr/share/doc
# and /usr/include together)
set -euo pipefail
here=$(dirname "$0")
. "$here/volume.sh"
bench_cli "${1:?build dir}"
shift
trees=("$@")
[ ${#trees[@]} -gt 0 ] || trees=(/usr/share/doc /usr/include)
needs_tools btrfs python3

btrfs_volume snapshot_metadata 2G relatime
umount "$mnt"
base=$work/image
# The tree once; each case runs on a fresh copy of the image.
mount -o loop "$base" "$mnt"
btrfs subvolume create "$mnt/sub" >/dev/null
for tree in "${trees[@]}"; do cp -r "$tree" "$mnt/sub/"; done
umount "$mnt"

# Used bytes as df shows them, then the data and metadata used (btrfs filesystem df, metadata
# once per copy its profile keeps).
used() {
  btrfs filesystem sync "$mnt" >/dev/null
  echo "$(df -B1 --output=used "$mnt" | tail -1)" \
    "$(btrfs filesystem df -b "$mnt" | sed -n 's/^Data.*used=\([0-9]*\).*/\1/p')" \
    "$(btrfs filesystem df -b "$mnt" | sed -n 's/^Metadata.*used=\([0-9]*\).*/\1/p')"
}

echo "| snapshot | files compressed | files left | reported saved | df freed | apart | data freed | metadata added | dry run differs |"
echo "|---|---|---|---|---|---|---|---|---|"
for snapshot in no yes; do
  cp --sparse=always "$base" "$work/case"
  mount -o loop "$work/case" "$mnt"
  [ $snapshot = yes ] && btrfs subvolume snapshot -r "$mnt/sub" "$mnt/snap" >/dev/null
  "$cli" -q --json --no-backup -n -R "$mnt/sub" > "$work/dry.json"
  before=$(used)
  "$cli" -q --json --no-backup -R "$mnt/sub" > "$work/run.json"
  after=$(used)
  python3 - "$work/dry.json" "$work/run.json" "$before" "$after" "$snapshot" <<'EOF'
import json, sys
before, data_before, meta_before = map(int, sys.argv[3].split())
after, data_after, meta_after = map(int, sys.argv[4].split())
def lines(name):
    items, summary = {}, None
    for line in open(name):
        j = json.loads(line)
        if j["type"] == "item": items[j["path"]] = j
        else: summary = j
    return items, summary
dry, _ = lines(sys.argv[1])
run, s = lines(sys.argv[2])
differs = sum(1 for p in run if (dry[p]["outcome"] == "dry_run") != (run[p]["outcome"] == "ok"))
saved = s["original_bytes"] - s["after_bytes"]
freed = before - after
apart = (saved - freed) / freed * 100 if freed else 0
print(f"| {sys.argv[5]} | {s['succeeded']:,} | {s['skipped']:,} | {saved:,} | {freed:,} | {apart:+.2f} % "
      f"| {data_before - data_after:,} | {meta_after - meta_before:,} | {differs} |")
EOF
  umount "$mnt"
  rm -f "$work/case"
done
