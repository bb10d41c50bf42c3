#!/usr/bin/env bash
# Sets everything up, builds, and runs every test; then the unit tests and the fuzz
# corpus again under the sanitizers.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
status=0
# In parallel, one job per core; tests that need a display or Ardour to themselves
# hold a resource lock.
(cd build && ctest --output-on-failure -j "$(nproc)" "$@") || status=$?
# A host test that passed only after a retry says so in its log: show it here too.
grep -h "^RETRIED:" build/Testing/Temporary/LastTest.log 2>/dev/null || true
tools/test-sanitized.sh || status=$?
exit $status
