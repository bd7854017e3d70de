#!/usr/bin/env bash
# Runs a test program on an X server of its own (Xvfb, no window manager), with Qt on xcb.
# Skips (exit 77) when Xvfb is missing.
set -euo pipefail
command -v Xvfb >/dev/null || { echo "Xvfb not installed: skipped"; exit 77; }
fifo=$(mktemp -u)
mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$fifo" 2>/dev/null &
server=$!
trap 'kill $server 2>/dev/null; wait $server 2>/dev/null; rm -f "$fifo"' EXIT
read -r -t 20 display <"$fifo"
export DISPLAY=":$display" QT_QPA_PLATFORM=xcb
"$@"
