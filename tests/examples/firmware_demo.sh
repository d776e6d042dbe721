#!/usr/bin/env bash
# The demo's firmware road as the README gives it, on the simulator: it makes
# its files in a folder of its own below TMPDIR, the download succeeds, and the
# folder is gone afterwards.
#   firmware_demo.sh <build folder>
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/tmp" "$work/public"
out=$(cd "$build" && TMPDIR=$work/tmp PUBLIC=$work/public QUORVEL_USB=sim ./quorvel-demo download firmware 2>&1 | tr '\r' '\n')
fail() {
  echo "$out" | tail -20
  echo "FAILED: $1"
  exit 1
}
echo "$out" | grep -q "^firmware B0020000 from $work/tmp/quorvel-demo-[^/]*/module.hex" || fail "the HEX file is not below TMPDIR"
echo "$out" | grep -q "^firmware download succeeded" || fail "the download did not succeed"
[ -z "$(ls -A "$work/tmp")" ] || fail "the demo left $(ls -A "$work/tmp") below TMPDIR"
echo "the firmware demo worked below TMPDIR and left nothing there"
