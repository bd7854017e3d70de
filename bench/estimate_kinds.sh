#!/usr/bin/env bash
# The forecast's error per kind of file (not a test): for each kind, a tree of such files is
# forecast (`vorlane-cli --estimate -R`), then compressed for real on a fresh copy, and the
# forecast is set beside what compsize finds on disk after it. A last tree mixes every kind, as a
# home does. Kinds: zero-filled files, sparse files, files of a few hundred bytes, files just over
# the inline limit, files of one to three sectors, small icons, random data, files with an
# incompressible head, Python sources and documentation, C headers.
#
# Usage (root): bench/estimate_kinds.sh [build-dir]   (LEVELS="default 15" by default)
set -euo pipefail

build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/volume.sh"
bench_cli "$build"
needs_tools mkfs.btrfs compsize python3
btrfs_volume vorlane_kinds 3G

python3 - "$mnt/data" <<'PY'
import os, random, shutil, sys
data = sys.argv[1]
rng = random.Random(7)
text_files = []
for root in ("/usr/share/doc", "/usr/lib/python3.11"):
    for folder, dirs, files in sorted(os.walk(root)):
        dirs.sort()
        for f in sorted(files):
            p = os.path.join(folder, f)
            if f.endswith((".py", ".txt", ".md", ".html", "copyright")) and not os.path.islink(p):
                text_files.append(p)
text = b"".join(open(p, "rb").read() for p in text_files[:400])

def put(kind, name, content):
    path = os.path.join(data, kind, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(content)
    return path

def piece(n):
    at = rng.randrange(0, len(text) - n)
    return text[at:at + n]

for i in range(40):
    put("zeros", f"z{i}.bin", bytes(rng.choice([64 << 10, 1 << 20, 3 << 20])))
for i in range(40):
    p = put("sparse", f"s{i}.img", b"")
    with open(p, "r+b") as f:
        f.truncate(rng.choice([1 << 20, 8 << 20]))
        for _ in range(3):
            f.seek(rng.randrange(0, 1 << 20)); f.write(piece(rng.randrange(100, 20000)))
for i in range(600):
    put("tiny", f"t{i}.py", piece(rng.randrange(60, 2048)))
for i in range(600):
    put("over_inline", f"o{i}.txt", piece(rng.randrange(2049, 4097)))
for i in range(600):
    put("few_sectors", f"f{i}.txt", piece(rng.randrange(4097, 12289)))
icons = []
for folder, dirs, files in sorted(os.walk("/usr/share/icons")):
    dirs.sort()
    icons += [os.path.join(folder, f) for f in sorted(files) if f.endswith((".png", ".svg"))]
for i, p in enumerate(icons[:1500]):
    if not os.path.islink(p):
        shutil.copyfile(p, os.path.join(data, "icons", f"{i}" + os.path.splitext(p)[1])) if os.path.isdir(os.path.join(data, "icons")) else (os.makedirs(os.path.join(data, "icons")), shutil.copyfile(p, os.path.join(data, "icons", f"{i}" + os.path.splitext(p)[1])))
for i in range(30):
    put("random", f"r{i}.dat", os.urandom(rng.choice([3000, 70000, 1 << 20])))
for i in range(30):
    put("random_head", f"h{i}.log", os.urandom(64 << 10) + piece(rng.randrange(100000, 1500000)))
n = 0
for p in text_files:
    if n > 30_000_000: break
    n += os.path.getsize(p)
    put("text", p.lstrip("/"), open(p, "rb").read())
n = 0
for folder, dirs, files in sorted(os.walk("/usr/include")):
    dirs.sort()
    for f in sorted(files):
        p = os.path.join(folder, f)
        if n > 30_000_000 or os.path.islink(p) or not f.endswith((".h", ".hpp")): continue
        n += os.path.getsize(p)
        put("headers", p.lstrip("/"), open(p, "rb").read())
PY
mkdir -p "$mnt/data/mixed"
for kind in "$mnt"/data/*; do
  [ "$(basename "$kind")" = mixed ] || cp -a --reflink=never "$kind" "$mnt/data/mixed/"
done
sync -f "$mnt"

fresh() {
  rm -rf "$mnt/run"
  cp -a --reflink=never "$mnt/data/$1" "$mnt/run"
  sync -f "$mnt"
}

echo "| kind | level | files | bytes before | forecast | compsize after | error |"
echo "|---|---|---|---|---|---|---|"
for kind in zeros sparse tiny over_inline few_sectors icons random random_head text headers mixed; do
  for level in ${LEVELS:-default 15}; do
    args=(--json --no-backup -R)
    [ "$level" = default ] || args+=(--level "$level")
    fresh "$kind"
    files=$(find "$mnt/run" -type f | wc -l)
    before=$(disk_bytes "$mnt/run")
    forecast=$("$cli" --estimate "${args[@]}" "$mnt/run" | summary_after)
    "$cli" "${args[@]}" "$mnt/run" >/dev/null || true
    sync -f "$mnt"
    after=$(disk_bytes "$mnt/run")
    python3 -c "
import sys
k, l, n, b, f, a = sys.argv[1:]
f, a = int(f), int(a)
print(f'| {k} | {l} | {n} | {b} | {f} | {a} | {100 * (f - a) / a:+.2f} % |')
" "$kind" "$level" "$files" "$before" "$forecast" "$after"
  done
done
