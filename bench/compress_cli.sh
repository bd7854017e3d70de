#!/usr/bin/env bash
# Compressing with `vorlane-cli -R` (not a test): the 20,000 small files and the 200 MB text tree
# of bench/compress.sh, each on its own, beside `btrfs filesystem defragment -r -czstd` on the
# same data, in several rounds on one btrfs loop volume. Before each timed run a fresh
# uncompressed copy of the data is made, written out and dropped from the caches (the volume is
# remounted and its image's pages dropped, so the rest of the machine keeps its caches); each
# timed run ends with its data on disk (sync -f). Prints medians and minimums and the on-disk
# bytes of each method (compsize).
#
# Rows: defragment on the whole tree, two defragment processes at once on the two halves of its
# files (the listing of the files is timed too), vorlane-cli with one job (-j 1) and with its
# default (one job per online CPU).
#
# Usage (root): bench/compress_cli.sh [build-dir] [rounds]
#   SETS="small text include" picks the data sets (default "small text"); "include" is a copy
#   of /usr/include. SMALL_FILES and TEXT_MB size the other two (20000, 200).
#   LOAD=n keeps n busy processes running on the side for the whole benchmark.
#   JOBS="4 8" adds rows for vorlane-cli with those job counts.
#   WITH_BACKUPS=1 adds one timed run of `vorlane-cli -R -o <folder>` over the small files.
#   BASELINE_CLI=/path/to/vorlane-cli adds rows for an older build, measured in the same rounds.
#   FLOOR=1 adds the rows of bench/rewrite_floor on 4 threads: the rewrite alone, and the rewrite
#   with the system calls of vorlane-cli's checks (the least any tool with those checks takes).
set -euo pipefail

build=${1:-build}
rounds=${2:-3}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/volume.sh"
bench_cli "$build"
needs_tools mkfs.btrfs compsize btrfs python3

btrfs_volume vorlane_compress_cli 6G
sets=${SETS:-small text}
python3 "$here/compress_data.py" "$mnt/data" "${TEXT_MB:-200}" "${SMALL_FILES:-20000}"
case " $sets " in *" include "*) cp -a --reflink=never /usr/include "$mnt/data/include" ;; esac
sync -f "$mnt"

# Busy processes on the side, stopped when the benchmark ends.
busy=()
for ((i = 0; i < ${LOAD:-0}; i++)); do
  (while :; do :; done) &
  busy+=($!)
done
# They stop with the benchmark, before the volume goes as btrfs_volume's own clean-up has it.
trap '[ ${#busy[@]} -eq 0 ] || kill "${busy[@]}" 2>/dev/null; mountpoint -q "$mnt" && umount "$mnt"; rm -rf "$work"' EXIT

# Two defragment processes at once, each on half of the files of $mnt/run.
halves="find $mnt/run -type f | sort > $work/files && n=\$(( (\$(wc -l < $work/files) + 1) / 2 )) && { head -n \$n $work/files | xargs -r -d '\\n' btrfs filesystem defragment -czstd & tail -n +\$((n + 1)) $work/files | xargs -r -d '\\n' btrfs filesystem defragment -czstd & wait; }"

# PREPARE of a timed run: a fresh copy of one data set at $mnt/run, on disk and out of the caches.
fresh() {  # data set
  echo "rm -rf $mnt/run $mnt/backups && cp -a --reflink=never $mnt/data/$1 $mnt/run && sync -f $mnt && umount $mnt && python3 -c 'import os,sys; os.posix_fadvise(os.open(sys.argv[1], os.O_RDONLY), 0, 0, os.POSIX_FADV_DONTNEED)' $work/image && mount -o loop,noatime $work/image $mnt"
}

echo "Machine: $(nproc) cores, kernel $(uname -r); $(date -u +%Y-%m-%dT%H:%MZ); ${LOAD:-0} busy processes on the side"
echo
for set in $sets; do
  files=$(find "$mnt/data/$set" -type f | wc -l)
  bytes=$(du -s -B1 --apparent-size "$mnt/data/$set" | cut -f1)
  entries=(
    "defragment -r -czstd::$(fresh $set)::btrfs filesystem defragment -r -czstd $mnt/run && sync -f $mnt"
    "2 x defragment -czstd on halves::$(fresh $set)::$halves && sync -f $mnt"
    "vorlane-cli -R --no-backup -j 1::$(fresh $set)::$cli -R --no-backup -j 1 $mnt/run && sync -f $mnt"
    "vorlane-cli -R --no-backup::$(fresh $set)::$cli -R --no-backup $mnt/run && sync -f $mnt"
  )
  for n in ${JOBS:-}; do
    entries+=("vorlane-cli -R --no-backup -j $n::$(fresh $set)::$cli -R --no-backup -j $n $mnt/run && sync -f $mnt")
  done
  if [ -n "${FLOOR:-}" ]; then
    floor=$(realpath "$build/bench/rewrite_floor")
    [ -x "$floor" ] || die "build first: cmake --build $build --target rewrite_floor"
    entries+=("floor: rewrite alone, 4 threads::$(fresh $set)::find $mnt/run -type f | $floor 4 && sync -f $mnt"
              "floor: rewrite with the checks, 4 threads::$(fresh $set)::find $mnt/run -type f | $floor 4 --checks && sync -f $mnt")
  fi
  [ -n "${BASELINE_CLI:-}" ] &&
    entries+=("baseline vorlane-cli -R --no-backup::$(fresh $set)::$BASELINE_CLI -R --no-backup $mnt/run && sync -f $mnt")
  echo "### $set: $files files, $bytes bytes"
  echo
  # Links in /usr/include that lead nowhere on the copy are items that fail, as the rules say.
  any=(); [ $set = include ] && any=(--any-status)
  python3 "$here/side_by_side.py" "${any[@]}" --rounds "$rounds" --title "$set, cold cache, data on disk at the end" "${entries[@]}"
  # What each method stores (one more run each, untimed).
  for method in defrag vorlane; do
    bash -c "$(fresh $set)"
    if [ $method = defrag ]; then btrfs filesystem defragment -r -czstd "$mnt/run"; else "$cli" -R --no-backup "$mnt/run" >/dev/null || true; fi
    sync -f "$mnt"
    echo "- on disk after $method: $(compsize -b "$mnt/run" | awk '/^TOTAL/ {print $3}') bytes (compsize)"
    [ $method = vorlane ] && { diff -r --no-dereference "$mnt/data/$set" "$mnt/run" >/dev/null || die "compressed data differs"; }
  done
  echo
done
if [ -n "${WITH_BACKUPS:-}" ]; then
  python3 "$here/side_by_side.py" --rounds 1 --title "small, with backups (-o), cold cache" \
    "vorlane-cli -R -o::$(fresh small)::$cli -R -o $mnt/backups $mnt/run && sync -f $mnt"
fi
