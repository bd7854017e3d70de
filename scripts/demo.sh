#!/usr/bin/env bash
# Shows vorlane-cli on sample data. As root: a temporary btrfs volume, real compression with a
# backup, the savings, then a restore that brings every file back as it was. Without root (or
# without btrfs loop mounts) it says why and shows a dry run instead.
set -euo pipefail
build=${1:-build}
cli="$(cd "$build" && pwd)/cli/vorlane-cli"
work=$(mktemp -d /tmp/vorlane_demo_XXXXXX)
mnt=""
cleanup() {
  if [ -n "$mnt" ] && mountpoint -q "$mnt"; then umount "$mnt" 2>/dev/null || umount -l "$mnt"; fi
  rm -rf "$work"
}
trap cleanup EXIT

step() { printf '\n== %s\n' "$*"; }

# Generated text and copies of the system's C headers.
make_sample() {
  mkdir -p "$1/docs" "$1/src"
  for i in $(seq 1 40); do
    seq 1 2000 | sed "s/^/note $i, line /; s/$/: the quick brown fox jumps over the lazy dog/" \
      > "$1/docs/notes_$i.txt"
  done
  cp /usr/include/*.h "$1/src/" 2>/dev/null || true
}

checksums() { (cd "$1" && find . -type f -print0 | sort -z | xargs -0 sha256sum); }

dry_run() {
  step "Dry run: $1"
  make_sample "$work/sample"
  "$cli" --dry-run -q -R "$work/sample"
}

if [ "$(id -u)" -ne 0 ]; then
  dry_run "real compression needs a btrfs volume, and mounting a temporary one needs root"
  exit 0
fi
if ! command -v mkfs.btrfs >/dev/null; then
  dry_run "mkfs.btrfs is missing (package btrfs-progs), so no btrfs volume can be made"
  exit 0
fi
mkdir "$work/mnt"
truncate -s 512M "$work/image"
if ! mkfs.btrfs -q "$work/image" >/dev/null 2>&1 || ! mount -o loop "$work/image" "$work/mnt"; then
  dry_run "this machine cannot mount a btrfs loop image (no loop devices or no btrfs module)"
  exit 0
fi
mnt="$work/mnt"
sample="$mnt/sample"
backups="$mnt/backups"

step "Sample data on a temporary btrfs volume ($mnt)"
make_sample "$sample"
sync
checksums "$sample" > "$work/before.sha256"
echo "$(wc -l < "$work/before.sha256") files, $(du -sh --apparent-size "$sample" | cut -f1) of data"

step "vorlane-cli -q -R -o $backups $sample"
"$cli" -q -R -o "$backups" "$sample"
sync
if command -v compsize >/dev/null; then
  echo "compsize says:"
  compsize "$sample" | sed 's/^/  /'
fi
checksums "$sample" | cmp -s - "$work/before.sha256" && echo "Every file reads exactly as before."
"$cli" --list-backups -o "$backups" | tail -n 1

step "vorlane-cli --restore -q -R -o $backups $sample"
"$cli" --restore -q -R -o "$backups" "$sample"
if checksums "$sample" | cmp -s - "$work/before.sha256"; then
  echo "Checksums before compression and after the restore are identical."
  if command -v compsize >/dev/null; then
    echo "compsize now says:"
    compsize "$sample" | sed 's/^/  /'
  fi
else
  echo "Checksums differ after the restore!" && exit 1
fi
