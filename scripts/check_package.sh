#!/usr/bin/env bash
# Checks the Debian package that `make package` made in a build folder: lintian reports no
# error, the AppStream metainfo and the desktop entry are valid, the package holds every file it
# should and depends on no build tool, and, extracted into a temporary root, its vorlane-cli runs,
# both manual pages render without a warning, the file-manager actions are valid and open vorlane
# on the selection, and the systemd units verify.
#
# Usage: scripts/check_package.sh [build folder]        (default: build)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:-$root/build}")
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")
deb=$build/vorlane_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || { echo "FAILED: no package $deb (make package)" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAILED: $*" >&2; failures=$((failures + 1)); }

echo "Checking $deb"
dpkg-deb --contents "$deb" | awk '{print $6}' | sed 's|^\./|/|' >"$tmp/contents"
for file in /usr/bin/vorlane /usr/bin/vorlane-cli \
    /usr/share/applications/vorlane.desktop /usr/share/icons/hicolor/scalable/apps/vorlane.svg \
    /usr/share/metainfo/com.vorlane.Vorlane.metainfo.xml \
    /usr/share/man/man1/vorlane.1.gz /usr/share/man/man1/vorlane-cli.1.gz \
    /usr/share/bash-completion/completions/vorlane-cli \
    /usr/share/zsh/vendor-completions/_vorlane-cli \
    /usr/share/fish/vendor_completions.d/vorlane-cli.fish \
    /usr/share/doc/vorlane/copyright /usr/share/doc/vorlane/changelog.gz \
    /usr/share/kio/servicemenus/vorlane-servicemenu.desktop \
    /usr/share/nemo/actions/vorlane-compress.nemo_action \
    /usr/share/nemo/actions/vorlane-forecast.nemo_action \
    /usr/share/Thunar/sendto/vorlane-compress.desktop /usr/share/Thunar/sendto/vorlane-forecast.desktop \
    /usr/share/nautilus-python/extensions/vorlane_nautilus.py \
    /usr/lib/systemd/system/vorlane-compress@.service /usr/lib/systemd/system/vorlane-compress@.timer \
    /usr/lib/systemd/system/vorlane-compress@.service.d/sandbox.conf \
    /usr/lib/systemd/user/vorlane-compress@.service /usr/lib/systemd/user/vorlane-compress@.timer; do
  grep -qxF "$file" "$tmp/contents" || fail "the package lacks $file"
done

depends=$(dpkg-deb --field "$deb" Depends)
echo "Depends: $depends"
for library in libc6 libstdc++6 libsqlite3-0 libqt6widgets6; do
  [[ $depends == *"$library "* || $depends == *"$library" ]] || fail "Depends lacks $library"
done
[[ $depends != *btrfs-progs* ]] || fail "Depends names btrfs-progs, which no program runs"
[[ $(dpkg-deb --field "$deb" Suggests) == *python3-nautilus* ]] ||
  fail "Suggests lacks python3-nautilus (the Files extension)"

# lintian prints every tag; only errors fail the check.
lintian --fail-on error --tag-display-limit 0 "$deb" || fail "lintian reports errors"

dpkg-deb -x "$deb" "$tmp/root"
appstreamcli validate --no-net --explain \
  "$tmp/root/usr/share/metainfo/com.vorlane.Vorlane.metainfo.xml" || fail "invalid metainfo"
desktop-file-validate "$tmp/root/usr/share/applications/vorlane.desktop" ||
  fail "invalid desktop entry"

# The actions of Dolphin, Nemo, Thunar and Files, as installed.
share=$tmp/root/usr/share
python3 "$root/tests/install/file_manager_actions.py" "$share"/kio/servicemenus/vorlane-*.desktop \
  "$share"/nemo/actions/vorlane-*.nemo_action "$share"/Thunar/sendto/vorlane-*.desktop \
  "$share"/nautilus-python/extensions/vorlane_nautilus.py || fail "file-manager actions"

# The units of scheduled runs, as system and as user units. Their program is looked for where the
# package puts it, which is in the temporary root here; man finds the pages the units name there.
for kind in system user; do
  mkdir -p "$tmp/units/$kind"
  for unit in "$tmp/root/usr/lib/systemd/$kind"/vorlane-compress@.*; do
    [ -f "$unit" ] || continue  # the drop-in folder, copied below
    grep -q '^ExecStart=/usr/bin/vorlane-cli ' "$unit" || grep -q '^OnCalendar=' "$unit" ||
      fail "$unit does not run /usr/bin/vorlane-cli"
    sed "s|=/usr/bin/vorlane-cli |=$tmp/root/usr/bin/vorlane-cli |" "$unit" \
      >"$tmp/units/$kind/$(basename "$unit")"
  done
  # The system's sandbox, read by verify from beside the unit as systemd reads it.
  [ ! -d "$tmp/root/usr/lib/systemd/$kind/vorlane-compress@.service.d" ] ||
    cp -r "$tmp/root/usr/lib/systemd/$kind/vorlane-compress@.service.d" "$tmp/units/$kind/"
  mkdir -p "$tmp/runtime" && chmod 700 "$tmp/runtime"
  # A setting it cannot parse is only a warning ("ignoring"), with the exit status 0.
  verified=$(cd "$tmp/units/$kind" && XDG_RUNTIME_DIR=$tmp/runtime MANPATH=$share/man \
    systemd-analyze verify "--$kind" vorlane-compress@.service vorlane-compress@.timer 2>&1) ||
    fail "systemd-analyze verify --$kind fails for the units"
  [ -z "$verified" ] || { echo "$verified" >&2; fail "systemd-analyze verify --$kind warns"; }
done

help=$("$tmp/root/usr/bin/vorlane-cli" --help </dev/null) || fail "vorlane-cli --help fails"
[[ $help == *"Usage: vorlane-cli [options]"*"--backup-dir <dir>"* ]] ||
  fail "vorlane-cli --help does not print the usage text"

for page in vorlane-cli vorlane; do
  file=$tmp/root/usr/share/man/man1/$page.1.gz
  # groff's warnings (a bad request, a line too long to fit) go to the standard error.
  text=$(MANWIDTH=80 man --warnings -l "$file" 2>"$tmp/warnings" </dev/null | tr -s ' ') ||
    fail "man -l $page.1.gz fails"
  [ ! -s "$tmp/warnings" ] || { cat "$tmp/warnings" >&2; fail "man -l $page.1.gz warns"; }
  [[ $text == *NAME*"$page - "*SYNOPSIS* ]] || fail "man -l $page.1.gz renders no NAME section"
done

[ $failures -eq 0 ] || exit 1
echo "Package check passed: $(basename "$deb")"
