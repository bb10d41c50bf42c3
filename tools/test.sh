#!/usr/bin/env bash
# Sets everything up, builds, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
cd build
# In parallel, one job per core; tests that need a display or Ardour to themselves
# hold a resource lock.
ctest --output-on-failure -j "$(nproc)" "$@"
