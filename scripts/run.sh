#!/usr/bin/env bash
# Builds if needed and runs the main job against the simulated hardware.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"
export QUORVEL_USB=${QUORVEL_USB:-sim}
if [ -x build/operator/dosiran-redi ]; then
  exec build/operator/dosiran-redi "$@"
fi
exec build/quorvel-demo "$@"
