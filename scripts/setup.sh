#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need, when they are missing.
# Non-interactive and idempotent: a second run installs nothing.
# With --demo only what `make demo` needs: the compiler, CMake, SQLite's headers (the history
# library is configured with the tool) and btrfs-progs for the demo's volume. Qt, the test and
# benchmark libraries and the tools of the suite are several times that download.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config libsqlite3-dev libzstd-dev btrfs-progs btrfs-compsize
)
if [ "${1:-}" != "--demo" ]; then
  packages+=(
    qt6-base-dev libgl1-mesa-dev
    libgtest-dev libgmock-dev libbenchmark-dev hyperfine
    e2fsprogs util-linux attr acl procps
    xvfb x11-apps x11-utils imagemagick desktop-file-utils libxcb1-dev libxcb-xtest0-dev
    python3 debootstrap
    # The Debian package and its checks, the shell completions' checks, the macOS cross check.
    dpkg-dev lintian appstream man-db zsh fish
    # systemd-analyze, which verifies the units of scheduled runs; x11-utils: xwininfo (screenshots).
    systemd
    # The fuzz targets: clang with libFuzzer and the sanitizers' runtime.
    clang-14 libclang-rt-14-dev
  )
  # npm fetches the macOS cross compiler; a Node.js from elsewhere may bring its own npm.
  command -v npm >/dev/null || packages+=(npm)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
