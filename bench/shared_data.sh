#!/usr/bin/env bash
# The cost of finding shared data per file, on a btrfs loop volume holding a copy of
# /usr/include (many small files) outside any snapshot, and a subvolume with a copy, a reflinked
# copy of that and a read-only snapshot of it all.
# Usage: sudo bash bench/shared_data.sh BUILD_DIR [rounds]
set -euo pipefail
build=${1:?build dir}
rounds=${2:-5}
work=$(mktemp -d)
trap 'umount "$work/mnt" 2>/dev/null || true; rm -rf "$work"' EXIT
truncate -s 2G "$work/img"
mkfs.btrfs -q "$work/img"
mkdir "$work/mnt"
mount -o loop "$work/img" "$work/mnt"
btrfs subvolume create "$work/mnt/sv" >/dev/null
cp -r /usr/include "$work/mnt/own"
cp -r /usr/include "$work/mnt/sv/orig"
cp -r --reflink=always "$work/mnt/sv/orig" "$work/mnt/sv/copy"
sync
btrfs subvolume snapshot -r "$work/mnt/sv" "$work/mnt/snap" >/dev/null
echo "unshared tree:";      "$build/bench/shared_data_bench" "$work/mnt/own" "$rounds"
echo "reflinked tree:";     "$build/bench/shared_data_bench" "$work/mnt/sv/copy" "$rounds"
echo "whole subvolume:";    "$build/bench/shared_data_bench" "$work/mnt/sv" "$rounds"
