#!/usr/bin/env bash
# Shows vorlane-cli on sample data: a dry run over a folder of text and source files.
set -euo pipefail
build=${1:-build}
cli="$(cd "$build" && pwd)/cli/vorlane-cli"
work=$(mktemp -d /tmp/vorlane_demo_XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/sample/src" "$work/sample/docs"
for i in $(seq 1 40); do
  seq 1 2000 | sed "s/^/line $i: the quick brown fox jumps over the lazy dog /" > "$work/sample/docs/notes_$i.txt"
done
cp /usr/include/*.h "$work/sample/src/" 2>/dev/null || true
"$cli" --dry-run -R "$work/sample"
