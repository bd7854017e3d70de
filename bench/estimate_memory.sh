#!/usr/bin/env bash
# The peak memory of a forecast over a large tree (not a test): `vorlane-cli --dry-run
# --estimate` over the 100,000-file tree of make_tree.py on a btrfs loop volume, the folder as
# one item and walked with -R, at several job counts. Prints the maximum resident set of each
# run and checks that every job count prints the same lines.
#
# Usage (root): bench/estimate_memory.sh [build-dir]
#   JOBS="1 8 256" picks the job counts.
set -euo pipefail

build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/volume.sh"
bench_cli "$build"
needs_tools mkfs.btrfs python3

btrfs_volume vorlane_estimate_memory 4G
python3 "$here/make_tree.py" "$mnt/tree"
sync -f "$mnt"
echo "Machine: $(nproc) cores, kernel $(uname -r); $(date -u +%Y-%m-%dT%H:%MZ);" \
     "tree: $(find "$mnt/tree" -type f | wc -l) files, $(du -s -B1 --apparent-size "$mnt/tree" | cut -f1) bytes"
echo
echo "| run | jobs | peak resident set | wall |"
echo "|---|---|---|---|"
for how in folder walk; do
  walk=(); [ $how = walk ] && walk=(-R)
  first=
  for n in ${JOBS:-1 8 256}; do
    out=$work/$how-$n.json
    read -r peak wall < <({ /usr/bin/time -f "%M %e" "$cli" --dry-run --estimate "${walk[@]}" -j "$n" \
                              --no-backup --json -q "$mnt/tree" >"$out"; } 2>&1 | tail -n 1)
    echo "| $how | $n | $((peak / 1024)) MB | $wall s |"
    if [ -z "$first" ]; then first=$out; else cmp -s "$first" "$out" || die "-j $n printed other lines"; fi
  done
done
