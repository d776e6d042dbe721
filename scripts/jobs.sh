# Sourced by the scripts that build: the number of jobs to build and test with,
# CMAKE_BUILD_PARALLEL_LEVEL when it is set (a whole number from 1), else
# one per core.
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
if ! [[ $jobs =~ ^[1-9][0-9]*$ ]]; then
  echo "CMAKE_BUILD_PARALLEL_LEVEL=\"$jobs\" is no number of jobs (a whole number from 1)" >&2
  exit 2
fi
