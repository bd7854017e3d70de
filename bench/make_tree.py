#!/usr/bin/env python3
"""The benchmarks' 100,000-file tree: 1,000 folders of 100 text files, 200 bytes to 16 KB each
(some stay inline on btrfs). Usage: make_tree.py ROOT"""
import os
import sys

root = sys.argv[1]
line = b"Vorlane measures what the disk really holds, file by file.\n"
for d in range(1000):
    folder = os.path.join(root, "folder%04d" % d)
    os.makedirs(folder)
    for f in range(100):
        size = 200 + ((d * 100 + f) * 7919) % 16000
        with open(os.path.join(folder, "file%03d.txt" % f), "wb") as out:
            out.write((line * (size // len(line) + 1))[:size])
