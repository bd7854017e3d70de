#!/usr/bin/env bash
# The desktop program's event loop while it works (not a test): on one btrfs loop volume it
#   - inspects a folder of 100,000 files: the file-system work done in one event on the main
#     thread (how the program inspected before) against a drop on the window (a folder is now
#     measured on the worker thread), each uncached (volume remounted) and cached;
#   - compresses a 1 GB file and the 100,000-file folder with a backup, from the press of Compress
#     to the result;
#   - in queue mode drops 1,000 small files (as 1,000 items) and the 100,000-file folder (as one
#     item): the drop's file-system work in one event on the main thread against a real drop
#     (many items, or a folder, are measured on the worker thread);
#   - compresses the 1,000 small files as one batch with backups, beside
#     `vorlane-cli -R -o BACKUPS` on a fresh copy of the same files.
# A 10 ms timer runs throughout; the gaps between its ticks show how long the loop stood still.
#
# Usage (root): bench/app_stall.sh [build-dir] [inspect|compress|queue|batch|all] [runs]
# ("batch" is the queue part without the drops: only the batch beside vorlane-cli.)
set -euo pipefail

BUILD=${1:-build}
PARTS=${2:-all}
RUNS=${3:-1}
HERE=$(cd "$(dirname "$0")" && pwd)
TOOL=$(realpath "$BUILD/bench/app_stall")
CLI=$(realpath "$BUILD/cli/vorlane-cli")
die() { echo "app_stall.sh: $*" >&2; exit 1; }
[ "$(id -u)" = 0 ] || die "needs root (loop mount)"
[ -x "$TOOL" ] && [ -x "$CLI" ] || die "build it first: cmake --build $BUILD --target app_stall vorlane-cli"
command -v mkfs.btrfs >/dev/null || die "mkfs.btrfs is missing (scripts/setup.sh installs it)"

WORK=$(mktemp -d /tmp/vorlane_stall_XXXXXX)
MNT=$WORK/mnt
cleanup() {
  mountpoint -q "$MNT" && umount "$MNT"
  rm -rf "$WORK"
}
trap cleanup EXIT
mkdir -p "$MNT" "$WORK/home/config" "$WORK/home/data"
truncate -s 6G "$WORK/image"
mkfs.btrfs -q -f "$WORK/image" >/dev/null
mount -o loop,noatime "$WORK/image" "$MNT"
remount() { umount "$MNT" && mount -o loop,noatime "$WORK/image" "$MNT"; }

echo "Making the data ..." >&2
[ "$PARTS" = batch ] || python3 "$HERE/make_tree.py" "$MNT/tree"
# 1,000 small text files (2-34 KB, 17 MB) for the queue, kept off the volume and copied onto it
# afresh (uncompressed) for every batch.
python3 - "$WORK/small" <<'PY'
import os, sys
root = sys.argv[1]
os.makedirs(root)
for i in range(1000):
    size = 2000 + (i * 7919) % 32000
    line = ("item %04d: small files fill a disk one block at a time.\n" % i).encode()
    with open(os.path.join(root, "small%04d.txt" % i), "wb") as out:
        out.write((line * (size // len(line) + 1))[:size])
PY
fresh_small() {
  rm -rf "${MNT:?}/small" "$MNT/backups" "$MNT/cli_backups"
  cp -r "$WORK/small" "$MNT/small"
  sync -f "$MNT"
}
[ "$PARTS" = compress ] || [ "$PARTS" = all ] || BIG=no
# 1 GB of text and source files of this machine, in a fixed order, repeated as needed.
[ "${BIG:-yes}" = no ] || python3 - "$MNT/big.txt" <<'PY'
import os, sys
target, limit, chunk = sys.argv[1], 1000 * 1000 * 1000, bytearray()
for top in ("/usr/include", "/usr/share/doc"):
    for d, dirs, files in os.walk(top):
        dirs.sort()
        for f in sorted(files):
            p = os.path.join(d, f)
            if len(chunk) < 64 << 20 and os.path.isfile(p) and not os.path.islink(p) \
                    and not f.endswith((".gz", ".xz", ".bz2", ".zst")):
                chunk += open(p, "rb").read()
with open(target, "wb") as out:
    written = 0
    while written < limit:
        piece = chunk[: limit - written]
        out.write(piece)
        written += len(piece)
PY
sync -f "$MNT"

export HOME=$WORK/home XDG_CONFIG_HOME=$WORK/home/config XDG_DATA_HOME=$WORK/home/data
export VORLANE_BENCH_BACKUPS=$MNT/backups/
run() { "$TOOL" "$@" 2>/dev/null | sed "s|$MNT/||"; }

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
for ((i = 0; i < RUNS; i++)); do
  if [ "$PARTS" = inspect ] || [ "$PARTS" = all ]; then
    echo "### Inspecting a folder of 100,000 files"
    remount; run inspect-main "$MNT/tree"
    remount; run inspect "$MNT/tree"
    run inspect-main "$MNT/tree"
    run inspect "$MNT/tree"
  fi
  if [ "$PARTS" = queue ] || [ "$PARTS" = all ]; then
    echo "### Queue mode: drops"
    fresh_small
    remount; run queue-entries-main "$MNT/small"
    remount; run queue-entries "$MNT/small"
    remount; run queue-main "$MNT/tree"
    remount; run idle 8 > "$WORK/idle.txt" & idle=$!
    run queue "$MNT/tree"; wait "$idle"; cat "$WORK/idle.txt"
  fi
  if [ "$PARTS" = queue ] || [ "$PARTS" = batch ] || [ "$PARTS" = all ]; then
    echo "### Queue mode: a batch of 1,000 small files with backups, beside vorlane-cli -R -o -j 1"
    # The batch works on one item after the other; the CLI is given the same one job.
    cli() {
      fresh_small; remount
      local start end; start=$(date +%s%N)
      "$CLI" -q -R -j 1 -o "$MNT/cli_backups" "$MNT/small" > "$WORK/cli.txt"
      end=$(date +%s%N)
      echo "vorlane-cli -q -R -j 1 -o cli_backups small	wall $(( (end - start) / 1000000 )) ms	$(tail -n 3 "$WORK/cli.txt" | tr '\n' ' ')"
    }
    app() {
      fresh_small; remount
      run idle 8 > "$WORK/idle.txt" & local idle=$!
      run batch "$MNT/small"; wait "$idle"; cat "$WORK/idle.txt"
    }
    # The program writes a history row per item (each its own SQLite transaction, in WAL mode);
    # run once more with the history in memory to show what the file's writes still cost.
    app_history_in_memory() {
      local saved=$XDG_DATA_HOME; export XDG_DATA_HOME=/dev/shm/vorlane_stall_history.$$
      mkdir -p "$XDG_DATA_HOME"; echo "(history file in memory)"; app
      rm -rf "$XDG_DATA_HOME"; export XDG_DATA_HOME=$saved
    }
    # Each in turn first, so that neither always finds the machine warmer.
    if (( i % 2 == 0 )); then cli; app; app_history_in_memory
    else app_history_in_memory; app; cli; fi
  fi
  if [ "$PARTS" = compress ] || [ "$PARTS" = all ]; then
    echo "### Compressing (backup on), from the press of Compress to the result"
    # An idle program beside each shows what the machine's load alone does to an event loop.
    beside() {  # seconds item
      run idle "$1" > "$WORK/idle.txt" & local idle=$!
      run compress "$2"
      wait "$idle"; cat "$WORK/idle.txt"
    }
    remount; beside 12 "$MNT/big.txt"
    [ "$PARTS" = compress ] || { remount; beside 60 "$MNT/tree"; }
    # Back to the uncompressed items (their backups) for the next run.
    for item in big.txt tree; do
      [ -e "$MNT/backups/$item" ] || continue
      rm -rf "${MNT:?}/$item" && mv "$MNT/backups/$item" "$MNT/$item"
    done
    sync -f "$MNT"
  fi
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
