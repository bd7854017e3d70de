#!/usr/bin/env bash
# The forecast of `vorlane-cli --estimate` beside the real compression of the same trees (not a
# test): for each data set and level, the forecast's total and time (warm cache), then the real
# `vorlane-cli -R` run's time and the bytes compsize finds on disk after it; and the real run at
# levels 1, 3, 9 and 15 for the text and header trees (size and throughput). Each run starts
# from a fresh uncompressed copy, written out and read once so that the caches are warm.
#
# Data sets, copied from this machine: text (Python sources and docs), C headers
# (/usr/include), shared libraries, already-compressed media and archives, and a mixed
# home-like tree of all of them. DATA_MB caps each set (default 60).
#
# Usage (root): bench/estimate.sh [build-dir]
set -euo pipefail

build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/volume.sh"
bench_cli "$build"
needs_tools mkfs.btrfs compsize python3

cap=$(( ${DATA_MB:-60} * 1000000 ))
btrfs_volume vorlane_estimate 4G

# copy_set NAME PATTERNS ROOT...: copies the files under the roots whose names match one of the
# comma-separated glob patterns (in path order) into $mnt/data/NAME, up to $cap bytes; every
# third folder of each set also goes into the mixed set.
copy_set() {
  python3 - "$mnt/data" "$cap" "$@" <<'PY'
import fnmatch, os, shutil, sys
data, cap, name, patterns, roots = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4].split(","), sys.argv[5:]
total = 0
for root in roots:
    for folder, dirs, files in sorted(os.walk(root)):
        dirs.sort()
        for f in sorted(files):
            src = os.path.join(folder, f)
            if not any(fnmatch.fnmatch(f, p) for p in patterns) or os.path.islink(src):
                continue
            try:
                size = os.path.getsize(src)
            except OSError:
                continue
            if size == 0:
                continue
            if total + size > cap:
                continue  # too large for what is left; smaller ones may still fit
            total += size
            sets = [name] + (["mixed/" + name] if hash(folder) % 3 == 0 else [])
            for s in sets:
                dst = os.path.join(data, s) + src
                os.makedirs(os.path.dirname(dst), exist_ok=True)
                shutil.copyfile(src, dst)
PY
}
export PYTHONHASHSEED=1
copy_set text '*.py,*.txt,*.html,copyright,*.md,*.rst' /usr/lib/python3.11 /usr/share/doc
copy_set headers '*.h,*.hpp' /usr/include
copy_set libs '*.so,*.so.*' /usr/lib/x86_64-linux-gnu
copy_set media '*.png,*.jpg,*.gz,*.xz,*.zip,*.jar,*.whl' /usr/share /usr/lib
sync -f "$mnt"

fresh() {  # set: a fresh uncompressed copy at $mnt/run, on disk and read once
  rm -rf "$mnt/run"
  cp -a --reflink=never "$mnt/data/$1" "$mnt/run"
  sync -f "$mnt"
  find "$mnt/run" -type f -exec cat {} + >/dev/null
}
# Read by bash itself: a program started for each reading (python takes ~0.5 s to start here)
# would count its own start in the time measured.
seconds() { echo "$EPOCHREALTIME"; }

echo "| set | level | bytes before | forecast | compsize after | error | forecast s | real s | time ratio |"
echo "|---|---|---|---|---|---|---|---|---|"
for set in text headers libs media mixed; do
  for level in default 15; do
    args=(--json --no-backup -R)
    [ "$level" = default ] || args+=(--level "$level")
    fresh "$set"
    before=$(disk_bytes "$mnt/run")
    t0=$(seconds); "$cli" --estimate "${args[@]}" "$mnt/run" >"$work/forecast.json"; t1=$(seconds)
    forecast=$(summary_after <"$work/forecast.json")
    "$cli" "${args[@]}" "$mnt/run" >/dev/null || true
    sync -f "$mnt"; t2=$(seconds)
    after=$(disk_bytes "$mnt/run")
    python3 -c "
import sys
s, l, b, f, a, t0, t1, t2 = sys.argv[1:]
b, f, a = int(b), int(f), int(a)
fs, rs = float(t1) - float(t0), float(t2) - float(t1)
print(f'| {s} | {l} | {b} | {f} | {a} | {100 * (f - a) / a:+.2f} % | {fs:.2f} | {rs:.2f} | {fs / rs:.2f} |')
" "$set" "$level" "$before" "$forecast" "$after" "$t0" "$t1" "$t2"
  done
done

echo
echo "| set | level | compsize after | real s | MB/s |"
echo "|---|---|---|---|---|"
for set in text headers; do
  for level in 1 3 9 15; do
    fresh "$set"
    bytes=$(du -sb --apparent-size "$mnt/run" | cut -f1)
    t0=$(seconds); "$cli" --json --no-backup -R --level "$level" "$mnt/run" >/dev/null || true
    sync -f "$mnt"; t1=$(seconds)
    after=$(disk_bytes "$mnt/run")
    python3 -c "
import sys
s, l, n, a, t0, t1 = sys.argv[1:]
d = float(t1) - float(t0)
print(f'| {s} | {l} | {a} | {d:.2f} | {int(n) / d / 1e6:.1f} |')
" "$set" "$level" "$bytes" "$after" "$t0" "$t1"
  done
done
