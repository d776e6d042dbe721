#!/usr/bin/env bash
# Builds if needed and runs the main job against the simulated hardware.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"
export QUORVEL_USB=${QUORVEL_USB:-sim}
# The build folder holds the simulator's adapter firmware images in
# adapterFirmware/, where the library looks with an empty firmware folder.
cd build
if [ -x operator/dosiran-redi ]; then
  exec operator/dosiran-redi "$@"
fi
exec ./quorvel-demo "$@"
