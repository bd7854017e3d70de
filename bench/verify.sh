#!/usr/bin/env bash
# What checking written data costs (not a test): `vorlane-cli -R --no-backup` beside the same run
# with `--verify`, and a restore from backups (whose copies are always compared with their
# source) beside the same restore by an older build without the comparison (BASELINE_CLI), on
# the text tree of bench/compress.sh. Each timed run starts from a fresh uncompressed copy,
# written out, with warm caches; each ends with its data on disk. Prints the median of the rounds.
#
# Usage (root): bench/verify.sh [build-dir] [rounds]
#   BASELINE_CLI=/path/to/vorlane-cli  an older build for the restore row (default: none)
set -euo pipefail

build=${1:-build}
rounds=${2:-3}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/volume.sh"
bench_cli "$build"
needs_tools mkfs.btrfs python3

btrfs_volume vorlane_verify 4G
python3 "$here/compress_data.py" "$mnt/data" "${TEXT_MB:-100}" 0 >/dev/null
set_dir=$mnt/data/text
sync -f "$mnt"

fresh() {
  rm -rf "$mnt/run" "$mnt/backups"
  cp -a --reflink=never "$set_dir" "$mnt/run"
  sync -f "$mnt"
  find "$mnt/run" -type f -exec cat {} + >/dev/null
}
# Read by bash itself: a program started for each reading (python takes ~0.5 s to start here)
# would count its own start in the time measured.
seconds() { echo "$EPOCHREALTIME"; }
timed() {  # command...: prints the seconds it took, data on disk
  local t0 t1
  t0=$(seconds); "$@" >/dev/null || true; sync -f "$mnt"; t1=$(seconds)
  awk -v a="$t0" -v b="$t1" 'BEGIN {printf "%.3f\n", b - a}'
}
median() { sort -n | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }

declare -A results
for round in $(seq "$rounds"); do
  fresh; results[plain]+="$(timed "$cli" -R --no-backup "$mnt/run")"$'\n'
  fresh; results[verify]+="$(timed "$cli" -R --no-backup --verify "$mnt/run")"$'\n'
  for tool in cli ${BASELINE_CLI:+baseline}; do
    program=$cli; [ "$tool" = baseline ] && program=$BASELINE_CLI
    fresh; "$cli" -o "$mnt/backups" "$mnt/run" >/dev/null
    sync -f "$mnt"
    results[restore_$tool]+="$(timed "$program" --restore -o "$mnt/backups" "$mnt/run")"$'\n'
  done
done
bytes=$(du -sb --apparent-size "$set_dir" | cut -f1)
echo "data: $(basename "$set_dir"), $bytes bytes, $rounds rounds (median seconds)"
for key in plain verify restore_cli ${BASELINE_CLI:+restore_baseline}; do
  printf '%-18s %s\n' "$key" "$(printf '%s' "${results[$key]}" | median)"
done
