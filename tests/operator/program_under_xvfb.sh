#!/usr/bin/env bash
# The built dosiran-redi started as a user starts it, on a virtual display
# with the simulated adapter: its main window must come up (found in the
# display's window tree), it must log in to the bus (the library's log beside
# the program), show its pages and close from its menu, storing its language.
# A copy of the program in a fresh folder keeps the build's INI file and logs
# out of it; the screenshots stay in <build>/test-xvfb/.
#   program_under_xvfb.sh <program> <build folder>
set -euo pipefail
program=$1
build=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/shared"
chmod 755 "$work/bin"  # the user's own copy, whatever the umask
cp "$program" "$work/bin/dosiran-redi"
export PUBLIC=$work/shared
rm -rf "$build/test-xvfb"
bash "$(dirname "$0")/../../scripts/show-headless.sh" "$work/bin/dosiran-redi" "$build/test-xvfb" "$build"
for shot in page-calibration main-de main-fr main-en; do
  size=$(stat -c %s "$build/test-xvfb/$shot.png")
  [ "$size" -gt 10000 ] || { echo "screenshot $shot.png is empty ($size bytes)"; exit 1; }
done
grep -q '^Sprache=' "$work/bin/dosiran-redi.INI"
echo "dosiran-redi came up, logged in, showed its pages and closed"
