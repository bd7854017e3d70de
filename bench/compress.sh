#!/usr/bin/env bash
# Compressing benchmark (not a test). On one btrfs loop volume and the same data — 200 MB of text
# and source files plus 20,000 small files — it compares, in one run:
#   vorlane   CompressItemInPlace on the data folder (bench/compress_bench): on btrfs the kernel
#             compresses each file where it lies
#   copy      the same through the guarded copy-and-swap path (compress_bench --copy), as before
#             the in-place path and still the macOS design
#   cp        cp -a --reflink=never into a chattr +c folder (its algorithm set to zstd, as ours),
#             the floor for any copy-based compressor
#   defrag    btrfs filesystem defragment -r -czstd on a plain copy of the data
# and prints wall times, on-disk bytes (compsize) and the ratios. Each timed step starts with cold
# caches and ends with its data on disk.
#
# Usage (root): bench/compress.sh [build-dir] [--append]
#   --append adds the result and the command to bench/RESULTS.md under "## Compressing".
set -euo pipefail

BUILD=${1:-build}
APPEND=${2:-}
HERE=$(cd "$(dirname "$0")" && pwd)
DRIVER=$BUILD/bench/compress_bench
TEXT_MB=${TEXT_MB:-200}
SMALL_FILES=${SMALL_FILES:-20000}

. "$HERE/volume.sh"
[ "$(id -u)" = 0 ] || die "needs root (loop mount, dropping caches)"
[ -x "$DRIVER" ] || die "build the driver first: cmake --build $BUILD --target compress_bench"
needs_tools mkfs.btrfs compsize btrfs python3

btrfs_volume vorlane_bench 4G
WORK=$work
MNT=$mnt

# The data: real text and source files of this machine (headers, Python sources, documentation),
# taken in a fixed order until TEXT_MB, then SMALL_FILES small files cut from the same texts.
python3 "$HERE/compress_data.py" "$MNT/data" "$TEXT_MB" "$SMALL_FILES"
sync -f "$MNT"

cold() { sync; echo 3 > /proc/sys/vm/drop_caches; }
now() { date +%s.%N; }
seconds() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", b - a}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }

FILES=$(find "$MNT/data" -type f | wc -l)
LOGICAL=$(du -s -B1 --apparent-size "$MNT/data" | cut -f1)
ORIGINAL=$(disk_bytes "$MNT/data")

# Untimed preparation: plain copies for the in-place methods, the +c folder for cp.
cp -a --reflink=never "$MNT/data" "$MNT/vorlane"
cp -a --reflink=never "$MNT/data" "$MNT/copy"
cp -a --reflink=never "$MNT/data" "$MNT/defrag"
mkdir "$MNT/cp"
chattr +c "$MNT/cp"
setfattr -n btrfs.compression -v zstd "$MNT/cp"

cold; t0=$(now)
"$DRIVER" "$MNT/vorlane" >/dev/null
sync -f "$MNT"; t1=$(now)
T_VORLANE=$(seconds "$t0" "$t1")

cold; t0=$(now)
"$DRIVER" --copy "$MNT/copy" >/dev/null
sync -f "$MNT"; t1=$(now)
T_COPY=$(seconds "$t0" "$t1")

cold; t0=$(now)
cp -a --reflink=never "$MNT/data" "$MNT/cp/data"
sync -f "$MNT"; t1=$(now)
T_CP=$(seconds "$t0" "$t1")

cold; t0=$(now)
btrfs filesystem defragment -r -czstd "$MNT/defrag"
sync -f "$MNT"; t1=$(now)
T_DEFRAG=$(seconds "$t0" "$t1")

D_VORLANE=$(disk_bytes "$MNT/vorlane")
D_COPY=$(disk_bytes "$MNT/copy")
D_CP=$(disk_bytes "$MNT/cp/data")
D_DEFRAG=$(disk_bytes "$MNT/defrag")
diff -r "$MNT/data" "$MNT/vorlane" >/dev/null || die "compressed data differs from the original"
diff -r "$MNT/data" "$MNT/copy" >/dev/null || die "copied data differs from the original"

RESULT=$(cat <<EOF
Data: $FILES files, $LOGICAL bytes logical, $ORIGINAL bytes on disk uncompressed; $(nproc) cores, kernel $(uname -r).

| Method | Time (s) | On disk (bytes) | On disk / original | Time / vorlane |
|---|---|---|---|---|
| vorlane (CompressItemInPlace, in place) | $T_VORLANE | $D_VORLANE | $(ratio "$D_VORLANE" "$ORIGINAL") | 1.00 |
| vorlane copy-and-swap path | $T_COPY | $D_COPY | $(ratio "$D_COPY" "$ORIGINAL") | $(ratio "$T_COPY" "$T_VORLANE") |
| cp --reflink=never into +c (zstd) folder | $T_CP | $D_CP | $(ratio "$D_CP" "$ORIGINAL") | $(ratio "$T_CP" "$T_VORLANE") |
| btrfs filesystem defragment -r -czstd | $T_DEFRAG | $D_DEFRAG | $(ratio "$D_DEFRAG" "$ORIGINAL") | $(ratio "$T_DEFRAG" "$T_VORLANE") |

vorlane / defragment time: $(ratio "$T_VORLANE" "$T_DEFRAG"); copy path / defragment: $(ratio "$T_COPY" "$T_DEFRAG"); vorlane / cp: $(ratio "$T_VORLANE" "$T_CP"); copy path / cp: $(ratio "$T_COPY" "$T_CP").
EOF
)
echo "$RESULT"

if [ "$APPEND" = "--append" ]; then
  RESULTS=$HERE/RESULTS.md
  [ -f "$RESULTS" ] || printf '# Benchmark results\n' > "$RESULTS"
  grep -q '^## Compressing' "$RESULTS" || printf '\n## Compressing\n' >> "$RESULTS"
  ENTRY=$(mktemp)
  {
    printf '\n### %s\n\nCommand: `sudo bench/compress.sh %s --append` (after `cmake --build %s --target compress_bench`)\n\n' \
      "$(date -u +%Y-%m-%dT%H:%MZ)" "$BUILD" "$BUILD"
    echo "$RESULT"
  } > "$ENTRY"
  # At the end of the "## Compressing" section, wherever it stands in the file.
  python3 - "$RESULTS" "$ENTRY" <<'PY'
import sys
path, entry = sys.argv[1], open(sys.argv[2]).read()
lines = open(path).read().split("\n")
start = next(i for i, l in enumerate(lines) if l.startswith("## Compressing"))
end = next((i for i in range(start + 1, len(lines)) if lines[i].startswith("## ")), len(lines))
while end > start + 1 and lines[end - 1] == "":
    end -= 1
lines[end:end] = entry.rstrip("\n").split("\n")
open(path, "w").write("\n".join(lines).rstrip("\n") + "\n")
PY
  rm -f "$ENTRY"
fi
