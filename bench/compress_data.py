#!/usr/bin/env python3
"""The data of the compressing benchmarks: real text and source files of this machine (headers,
Python sources, documentation), taken in a fixed order until TEXT_MB megabytes, under ROOT/text,
then SMALL small files (0.5 to 8 KB) cut from the same texts, under ROOT/small.

    compress_data.py ROOT TEXT_MB SMALL
"""
import os, sys
root, text_mb, small = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
limit = text_mb * 1000 * 1000
sources = []
for top in ("/usr/include", "/usr/lib/python3", "/usr/share/doc", "/usr/share/perl"):
    for d, dirs, files in os.walk(top):
        dirs.sort()
        for f in sorted(files):
            p = os.path.join(d, f)
            if os.path.isfile(p) and not os.path.islink(p) and not f.endswith((".gz", ".xz", ".bz2", ".zst")):
                sources.append(p)
total, pieces, i = 0, [], 0
while total < limit and sources:
    src = sources[i % len(sources)]
    with open(src, "rb") as fh:
        data = fh.read()
    if data:
        dst = os.path.join(root, "text", "%02d" % (i % 50), "%d_%s" % (i, os.path.basename(src)))
        os.makedirs(os.path.dirname(dst), exist_ok=True)
        data = data[: limit - total]
        with open(dst, "wb") as out:
            out.write(data)
        total += len(data)
        if len(pieces) < 4000:
            pieces.append(data)
    i += 1
for n in range(small):
    data = pieces[n % len(pieces)]
    size = 512 + (n * 7919) % 7680
    start = (n * 104729) % max(1, len(data) - size) if len(data) > size else 0
    dst = os.path.join(root, "small", "%03d" % (n % 200), "f%05d.txt" % n)
    os.makedirs(os.path.dirname(dst), exist_ok=True)
    with open(dst, "wb") as out:
        out.write(data[start:start + size])
