#!/usr/bin/env bash
# The demo on the libusb backend with no adapter (an empty umockdev test bed):
# it says what to check and exits with a status that is not 0.
#   no_adapter_demo.sh <build folder>
set -uo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# umockdev-run preloads its library before the program's own: a demo built
# with AddressSanitizer is let run so.
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0
out=$(cd "$build" && PUBLIC=$work QUORVEL_USB=libusb umockdev-run -- ./quorvel-demo 2>&1)
status=$?
fail() {
  echo "$out"
  echo "FAILED: $1"
  exit 1
}
[ $status -ne 0 ] || fail "the demo exited with status 0"
echo "$out" | grep -q "^adapters found: 0$" || fail "the demo did not say that it found no adapter"
echo "$out" | grep -q "no adapter found. Check that the adapter is plugged in" || fail "the demo did not say what to check"
echo "$out" | grep -q "udev rule 70-quorvel-adapters.rules" || fail "the demo did not name the udev rule"
echo "the demo without an adapter said what to check and exited with status $status"
