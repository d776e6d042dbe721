#!/usr/bin/env bash
# The README's commands refuse a word they do not know at once, with their
# usage and status 2, before they install or build anything (the tools they
# would start first are stand-ins here that note being started); a number of
# jobs that is no number is refused as well.
#   unknown_words.sh <source folder>
set -uo pipefail
source=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
for tool in cmake ctest dpkg-query apt-get sudo nproc; do
  printf '#!/bin/sh\necho %s >>"%s/started"\nexit 1\n' "$tool" "$work" >"$work/bin/$tool"
  chmod +x "$work/bin/$tool"
done
failed=0
check() { # check <expected usage text> <command...>
  local usage=$1
  shift
  local out status
  out=$(PATH=$work/bin:$PATH "$@" 2>&1)
  status=$?
  if [ $status -ne 2 ] || ! grep -qF "$usage" <<<"$out" || [ -e "$work/started" ]; then
    echo "FAILED: '$*' gave status $status, started: $(sort -u "$work/started" 2>/dev/null | tr '\n' ' ')"
    echo "$out"
    failed=1
  fi
  rm -f "$work/started"
}
run_usage="usage: scripts/run.sh [demo] [download [firmware]]"
for words in "downlaod" "demo download firmwre" "demo demo" "download firmware now" "firmware" "demo firmware" \
  "Demo" "--help"; do
  # shellcheck disable=SC2086
  check "$run_usage" bash "$source/scripts/run.sh" $words
done
test_usage="usage: $source/scripts/test.sh [--sanitize|--tsan]"
for words in "--tsna" "tsan" "--sanitize --tsan"; do
  # shellcheck disable=SC2086
  check "$test_usage" bash "$source/scripts/test.sh" $words
done
check 'CMAKE_BUILD_PARALLEL_LEVEL="two" is no number of jobs' env CMAKE_BUILD_PARALLEL_LEVEL=two bash "$source/scripts/test.sh"
check 'CMAKE_BUILD_PARALLEL_LEVEL="0" is no number of jobs' env CMAKE_BUILD_PARALLEL_LEVEL=0 bash "$source/scripts/run.sh"
[ $failed -eq 0 ] && echo "every unknown word was refused before anything was installed or built"
exit $failed
