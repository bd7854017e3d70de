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
cli=$(realpath "$build/cli/vorlane-cli")
. "$here/volume.sh"
[ "$(id -u)" = 0 ] || die "needs root (loop mount)"
[ -x "$cli" ] || die "build first: cmake --build $build --target vorlane-cli"
needs_tools mkfs.btrfs compsize python3

cap=$(( ${DATA_MB:-60} * 1000000 ))
btrfs_volume vorlane_estimate 4G

# copy_set NAME FIND-ARGS...: copies found files (in find order) into $mnt/data/NAME up to $cap.
copy_set() {
  local name=$1; shift
  mkdir -p "$mnt/data/$name"
  find "$@" -type f -size +0 -printf '%s %p\n' 2>/dev/null | sort -k2 | awk -v cap="$cap" '
    { total += $1; if (total > cap) exit; $1 = ""; print substr($0, 2) }' |
    while IFS= read -r f; do
      mkdir -p "$mnt/data/$name$(dirname "$f")"
      cp --reflink=never "$f" "$mnt/data/$name$f"
    done
}
copy_set text /usr/lib/python3.11 /usr/share/doc -xdev \( -name '*.py' -o -name '*.txt' -o -name '*.html' -o -name 'copyright' -o -name '*.md' \)
copy_set headers /usr/include -xdev -name '*.h'
copy_set libs /usr/lib/x86_64-linux-gnu -xdev -name '*.so*'
copy_set media /usr -xdev \( -name '*.png' -o -name '*.jpg' -o -name '*.gz' -o -name '*.xz' -o -name '*.zip' -o -name '*.jar' -o -name '*.whl' \)
mkdir -p "$mnt/data/mixed"
for set in text headers libs media; do
  python3 - "$mnt/data/$set" "$mnt/data/mixed/$set" <<'PY'
import os, shutil, sys
src, dst = sys.argv[1:3]
for i, (root, _, files) in enumerate(sorted(os.walk(src))):
    if i % 3: continue  # a third of each set's folders
    for f in files:
        target = os.path.join(dst, os.path.relpath(root, src))
        os.makedirs(target, exist_ok=True)
        shutil.copyfile(os.path.join(root, f), os.path.join(target, f))
PY
done
sync -f "$mnt"

fresh() {  # set: a fresh uncompressed copy at $mnt/run, on disk and read once
  rm -rf "$mnt/run"
  cp -a --reflink=never "$mnt/data/$1" "$mnt/run"
  sync -f "$mnt"
  find "$mnt/run" -type f -exec cat {} + >/dev/null
}
seconds() { python3 -c 'import time; print(f"{time.monotonic():.3f}")'; }
summary_after() { grep '"type":"summary"' | python3 -c 'import json,sys; print(json.loads(sys.stdin.read())["after_bytes"])'; }
disk_bytes() { compsize -b "$1" | awk '$1 == "TOTAL" {print $3}'; }

echo "| set | level | bytes before | forecast | compsize after | error | forecast s | real s | time ratio |"
echo "|---|---|---|---|---|---|---|---|---|"
for set in text headers libs media mixed; do
  for level in default 15; do
    args=(--json --no-backup -R)
    [ "$level" = default ] || args+=(--level "$level")
    fresh "$set"
    before=$(disk_bytes "$mnt/run")
    t0=$(seconds); forecast=$("$cli" --estimate "${args[@]}" "$mnt/run" | summary_after); t1=$(seconds)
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
