#!/usr/bin/env python3
"""Runs the ExecStart line of vorlane-compress@.service as systemd would for a folder on a btrfs
loop volume, and checks that the folder's files were compressed.

The instance name is made with systemd-escape --path and turned back into the path that %f
stands for; the line is split into words first and the specifiers replaced in each word, as
systemd does, so a folder name with spaces stays one argument. The unit's Nice= and
IOSchedulingClass= are applied with nice and ionice. The program the line names is replaced by the
vorlane-cli of the build.

Usage: scheduled_run.py <vorlane-compress@.service> <vorlane-cli>
Exits 77 (skipped) without root or mkfs.btrfs.
"""
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

SKIP = 77


def unit_settings(path):
    settings = {}
    for line in open(path, encoding="utf-8"):
        match = re.match(r"^(\w+)=(.*)$", line.strip())
        if match:
            settings[match.group(1)] = match.group(2)
    return settings


def command_of(settings, folder, cli):
    instance = subprocess.run(["systemd-escape", "--path", folder], capture_output=True,
                              text=True, check=True).stdout.strip()
    unescaped = subprocess.run(["systemd-escape", "--path", "--unescape", instance],
                               capture_output=True, text=True, check=True).stdout.strip()
    assert unescaped == folder, (unescaped, folder)
    words = [w.replace("%f", unescaped).replace("%i", instance)
             for w in shlex.split(settings["ExecStart"])]
    assert os.path.basename(words[0]) == "vorlane-cli", words
    classes = {"realtime": "1", "best-effort": "2", "idle": "3"}
    return (["nice", "-n", settings["Nice"], "ionice", "-c",
             classes[settings["IOSchedulingClass"]], cli] + words[1:])


def main():
    unit, cli = sys.argv[1], os.path.abspath(sys.argv[2])
    if os.geteuid() != 0 or not shutil.which("mkfs.btrfs") or not shutil.which("compsize"):
        print("SKIP: needs root, mkfs.btrfs and compsize")
        return SKIP
    settings = unit_settings(unit)
    for key, value in [("Nice", "19"), ("IOSchedulingClass", "idle"),
                       ("ConditionACPower", "true")]:
        if settings.get(key) != value:
            print(f"FAILED: {key}={settings.get(key)}, not {value}")
            return 1
    with tempfile.TemporaryDirectory() as work:
        image, mount = os.path.join(work, "image"), os.path.join(work, "volume")
        os.mkdir(mount)
        with open(image, "wb") as f:
            f.truncate(256 << 20)
        subprocess.run(["mkfs.btrfs", "-q", image], check=True)
        subprocess.run(["mount", "-o", "loop", image, mount], check=True)
        try:
            folder = os.path.join(mount, "my data ü", "photos 'old'")
            os.makedirs(folder)
            for i in range(3):
                with open(os.path.join(folder, f"text {i}.log"), "w") as f:
                    f.write("the quick brown fox jumps over the lazy dog\n" * 20000)
            subprocess.run(["sync"], check=True)
            command = command_of(settings, folder, cli)
            run = subprocess.run(command, capture_output=True, text=True,
                                 env=dict(os.environ, HOME=work))
            print(" ".join(shlex.quote(w) for w in command))
            print(run.stdout + run.stderr)
            if run.returncode != 0 or not run.stdout.startswith("\nSummary: processed=3 ok=3 "):
                print("FAILED: the run did not compress the three files")
                return 1
            subprocess.run(["btrfs", "filesystem", "sync", mount], check=True)
            sizes = subprocess.run(["compsize", "-b", folder], capture_output=True, text=True,
                                   check=True).stdout
            print(sizes)
            if not re.search(r"^zstd\s", sizes, re.M):
                print("FAILED: compsize finds no zstd extents in the folder")
                return 1
        finally:
            subprocess.run(["umount", mount], check=False)
    print("The scheduled run compressed the folder")
    return 0


if __name__ == "__main__":
    sys.exit(main())
