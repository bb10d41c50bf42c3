#!/usr/bin/env bash
# Sets everything up, builds, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
cd build
status=0
# In parallel, one job per core; tests that need a display or Ardour to themselves
# hold a resource lock.
ctest --output-on-failure -j "$(nproc)" "$@" || status=$?
# A host test that passed only after a retry says so in its log: show it here too.
grep -h "^RETRIED:" Testing/Temporary/LastTest.log 2>/dev/null || true
exit $status
