#!/usr/bin/env bash
# Installs what is missing, builds everything and runs all tests.
#   scripts/test.sh              regular build in build/
#   scripts/test.sh --sanitize   library tests under AddressSanitizer and
#                                UndefinedBehaviorSanitizer in build-asan/
#   scripts/test.sh --tsan       library tests under ThreadSanitizer in build-tsan/
#                                (no suppressions: a report fails the run)
set -euo pipefail
cd "$(dirname "$0")/.."

# A word it does not know is refused before anything is installed or built.
mode=${1:-regular}
if [ $# -gt 1 ] || ! [[ $mode =~ ^(regular|--sanitize|--tsan)$ ]]; then
  echo "usage: $0 [--sanitize|--tsan]" >&2
  exit 2
fi
source scripts/jobs.sh
bash scripts/install-deps.sh

werror=OFF
if [ "${CI:-}" = "true" ]; then werror=ON; fi

case "$mode" in
  regular)
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEL_WERROR=$werror
    cmake --build build -j "$jobs"
    ctest --test-dir build --output-on-failure -j "$jobs" --timeout 300
    ;;
  --sanitize)
    cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUORVEL_WERROR=$werror \
      -DQUORVEL_SANITIZE=ON -DQUORVEL_BUILD_OPERATOR=OFF -DQUORVEL_BUILD_BENCH=OFF -DQUORVEL_TEST_INSTALL=OFF
    cmake --build build-asan -j "$jobs"
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      ctest --test-dir build-asan --output-on-failure -j "$jobs" --timeout 600
    ;;
  --tsan)
    tsan="-fsanitize=thread -fno-omit-frame-pointer"
    cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEL_WERROR=$werror \
      -DQUORVEL_BUILD_OPERATOR=OFF -DQUORVEL_BUILD_BENCH=OFF -DQUORVEL_TEST_INSTALL=OFF \
      -DCMAKE_C_FLAGS="$tsan" -DCMAKE_CXX_FLAGS="$tsan" \
      -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread
    cmake --build build-tsan -j "$jobs"
    TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
      ctest --test-dir build-tsan --output-on-failure -j "$jobs" --timeout 600
    ;;
esac
