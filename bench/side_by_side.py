#!/usr/bin/env python3
"""Times commands side by side: every round runs each command once, in an order that moves by
one command per round, so that a load that comes and goes falls on all of them alike. Prints a
Markdown table with the median and the minimum of each command and their ratios to a reference
command, and the load average before and after.

    side_by_side.py --rounds N [--ref NAME] [--title TEXT] ENTRY...

An ENTRY is NAME::COMMAND or NAME::PREPARE::COMMAND. PREPARE (untimed) runs before every timed
run of COMMAND: making a fresh copy to compress, dropping caches for a cold run. Commands run
through the shell with their output thrown away; a command that fails stops the benchmark.
"""
import argparse
import statistics
import subprocess
import sys
import time


def run(command, any_status=False):
    start = time.perf_counter()
    done = subprocess.run(command, shell=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    took = time.perf_counter() - start
    if done.returncode != 0 and not any_status:
        sys.exit(f"failed ({done.returncode}): {command}\n{done.stderr.decode(errors='replace')}")
    return took


def load():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--ref", help="name of the reference command (default: the first)")
    parser.add_argument("--title", default="")
    parser.add_argument("--any-status", action="store_true",
                        help="a command may end with any status (vorlane-cli reports failed items with 1)")
    parser.add_argument("entries", nargs="+")
    args = parser.parse_args()

    entries = []
    for entry in args.entries:
        parts = entry.split("::")
        if len(parts) == 2:
            parts = [parts[0], "", parts[1]]
        if len(parts) != 3:
            sys.exit(f"bad entry: {entry}")
        entries.append(parts)
    names = [e[0] for e in entries]
    ref = args.ref or names[0]
    times = {name: [] for name in names}
    before = load()
    for r in range(args.rounds):
        order = entries[r % len(entries):] + entries[: r % len(entries)]
        for name, prepare, command in order:
            if prepare:
                run(prepare)
            times[name].append(run(command, args.any_status))
    after = load()

    ref_median = statistics.median(times[ref])
    ref_min = min(times[ref])
    if args.title:
        print(f"**{args.title}** ({args.rounds} rounds; load average before {before}, after {after})")
        print()
    print(f"| command | median | min | median / {ref} | min / {ref} |")
    print("|---|---|---|---|---|")
    for name in names:
        median, low = statistics.median(times[name]), min(times[name])
        print(f"| {name} | {median:.3f} s | {low:.3f} s | {median / ref_median:.2f} | {low / ref_min:.2f} |")
    print()


if __name__ == "__main__":
    main()
