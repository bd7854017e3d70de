#!/usr/bin/env bash
# Takes a screenshot of vorlane's main window from a build, on an X server of its own (Xvfb, no
# window manager), with sample items open: one text file in single mode (its forecast in the
# detail area), or with --queue three items in queue mode. The sample lies on a btrfs loop volume
# when run as root with btrfs-progs, so that the window shows what it shows a user; elsewhere in
# a temporary folder.
#
# Usage: scripts/screenshot.sh [--queue] <build folder> <out.png>
set -euo pipefail

queue=false
if [ "${1:-}" = "--queue" ]; then queue=true; shift; fi
build=$(realpath "${1:?build folder}")
out=$(realpath -m "${2:?output PNG}")
for tool in Xvfb xwininfo import; do
  command -v $tool >/dev/null || { echo "$tool is missing (scripts/setup.sh installs it)" >&2; exit 1; }
done

work=$(mktemp -d)
server=""
cleanup() {
  [ -z "$server" ] || { kill "$server" 2>/dev/null; wait "$server" 2>/dev/null || true; }
  mountpoint -q "$work/volume" 2>/dev/null && umount "$work/volume"
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/home" "$work/volume"
samples=$work/volume
if [ "$(id -u)" -eq 0 ] && command -v mkfs.btrfs >/dev/null; then
  truncate -s 256M "$work/image"
  mkfs.btrfs -q "$work/image"
  mount -o loop "$work/image" "$samples"
fi
mkdir -p "$samples/Projects/website" "$samples/Logs"
python3 - "$samples" <<'PY'
import random, sys
random.seed(7)
words = "the server answered request time user session cache miss hit error retry".split()
def text(lines):
    return "".join(f"2026-12-{1 + i % 28:02d} {' '.join(random.choice(words) for _ in range(12))}\n"
                   for i in range(lines))
root = sys.argv[1]
open(f"{root}/Logs/access.log", "w").write(text(60000))
open(f"{root}/Logs/errors.log", "w").write(text(8000))
for n in range(40):
    open(f"{root}/Projects/website/page{n}.html", "w").write("<p>" + text(300) + "</p>\n")
PY
sync

if $queue; then
  items=("$samples/Logs/access.log" "$samples/Logs/errors.log" "$samples/Projects/website")
else
  items=("$samples/Logs/access.log")
fi

fifo=$work/display
mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$fifo" 2>/dev/null &
server=$!
read -r -t 20 display <"$fifo"
export DISPLAY=":$display" QT_QPA_PLATFORM=xcb HOME=$work/home XDG_CONFIG_HOME=$work/home/.config \
  XDG_DATA_HOME=$work/home/.local/share XDG_RUNTIME_DIR=$work/home
"$build/app/vorlane" "${items[@]}" >/dev/null 2>&1 &
app=$!

# The window shows once the program started; its forecasts take a moment more.
window=""
for _ in $(seq 1 100); do
  window=$(xwininfo -root -tree | awk '/"Vorlane/ {print $1; exit}')
  [ -n "$window" ] && break
  sleep 0.1
done
[ -n "$window" ] || { kill $app; echo "no Vorlane window appeared" >&2; exit 1; }
sleep 3
import -window "$window" "$out"
kill $app
wait $app 2>/dev/null || true
echo "Wrote $out"
