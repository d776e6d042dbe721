#!/usr/bin/env bash
# Builds if needed and runs the main job against the simulated hardware: the
# operator program dosiran-redi. With a display it opens there; without one
# it runs on a virtual display (Xvfb), logs in, shows its pages, saves
# screenshots below build/screenshots/ and prints where they are.
# `scripts/run.sh demo` runs quorvel-demo instead, `scripts/run.sh download`
# its download road.
#   scripts/run.sh [demo] [download [firmware]]
# A word it does not know is refused before anything is installed or built.
set -euo pipefail
cd "$(dirname "$0")/.."

words=("$@")
if [ ${#words[@]} -gt 0 ] && [ "${words[0]}" = demo ]; then words=("${words[@]:1}"); fi
case ${#words[@]} in
  0) known=yes ;;
  1) [ "${words[0]}" = download ] && known=yes || known=no ;;
  2) [ "${words[0]}" = download ] && [ "${words[1]}" = firmware ] && known=yes || known=no ;;
  *) known=no ;;
esac
if [ "$known" = no ]; then
  echo "scripts/run.sh: not a job it knows: $*" >&2
  echo "usage: scripts/run.sh [demo] [download [firmware]]" >&2
  echo "  (nothing)                the operator program dosiran-redi on the simulator" >&2
  echo "  demo                     the demo client quorvel-demo: scan, log in, read, record" >&2
  echo "  download                 the demo's custom download and upload of device memory" >&2
  echo "  download firmware        the demo's firmware download into the simulated module" >&2
  exit 2
fi
source scripts/jobs.sh

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"
export QUORVEL_USB=${QUORVEL_USB:-sim}
# Simulated adapters exist in this process only; their lock entries must not
# meet those of other programs on this PC.
if [ "$QUORVEL_USB" = sim ] && [ -z "${PUBLIC:-}" ]; then
  export PUBLIC=$PWD/build/sim-shared
  mkdir -p "$PUBLIC"
fi
# The build folder holds the simulator's adapter firmware images in
# adapterFirmware/, where the library looks with an empty firmware folder.
program=build/operator/dosiran-redi
if [ "${1:-}" = demo ] || [ "${1:-}" = download ] || [ ! -x "$program" ]; then
  if [ "${1:-}" = demo ]; then shift; fi
  cd build
  exec ./quorvel-demo "$@"
fi
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  cd build
  exec operator/dosiran-redi
fi
bash scripts/show-headless.sh "$program" build/screenshots build
echo "screenshots of dosiran-redi: $(realpath build/screenshots)/"
ls build/screenshots/*.png
