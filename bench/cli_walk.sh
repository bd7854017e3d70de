#!/usr/bin/env bash
# Times `vorlane-cli --dry-run -R` over a tree of 100,000 small files beside `du -s` on the same
# tree (warm cache, hyperfine). Usage: bash bench/cli_walk.sh [build-dir] [parent-folder]
# The dry run measures every file and tests its compressed state, so it does per file what
# du does plus the compressed-state test, and prints one line per file (to /dev/null here).
set -euo pipefail
build=${1:-build}
parent=${2:-${TMPDIR:-/tmp}}
cli="$(cd "$build" && pwd)/cli/vorlane-cli"
tree=$(mktemp -d "$parent/vorlane_walk_XXXXXX")
trap 'rm -rf "$tree"' EXIT

# 1,000 folders of 100 small files each, ten folders per top-level folder: one folder is
# written, the others are copies of it.
proto="$tree/proto"
mkdir -p "$proto"
for f in $(seq -w 0 99); do printf 'file %s of the walk benchmark\n' "$f" > "$proto/f$f.txt"; done
for top in $(seq -w 0 99); do
  mkdir -p "$tree/t$top"
  for sub in $(seq -w 0 9); do cp -r "$proto" "$tree/t$top/s$sub"; done
done
rm -rf "$proto"
echo "tree: $(find "$tree" -type f | wc -l) files on $(stat -f -c %T "$tree") ($tree)"

hyperfine --warmup 1 --runs 5 --export-markdown "$tree.md" \
  -n 'vorlane-cli --dry-run -R' "$cli --dry-run -R --no-backup $tree" \
  -n 'vorlane-cli --dry-run -R --json' "$cli --dry-run -R --no-backup --json $tree" \
  -n 'du -s' "du -s $tree"
cat "$tree.md"
rm -f "$tree.md"
