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
# A test on the virtual display races other X clients (the window manager, the page
# host) and has been seen to fail once in many runs: when only such tests failed,
# they run once more on their own, and a pass says so here.
if [ $status -ne 0 ] && [ -s build/Testing/Temporary/LastTestsFailed.log ]; then
    failed=$(sed 's/^[0-9]*://' build/Testing/Temporary/LastTestsFailed.log)
    onDisplay=$(cd build && ctest -N -L display "$@" | sed -n 's/^ *Test *#[0-9]*: //p')
    if [ -z "$(comm -23 <(echo "$failed" | sort) <(echo "$onDisplay" | sort))" ]; then
        if (cd build && ctest --output-on-failure --rerun-failed); then
            status=0
            echo "$failed" | sed 's/^/RETRIED: passed on its second run alone: /'
        fi
    fi
fi
# A host test that passed only after a retry says so in its log: show it here too.
grep -h "^RETRIED:" build/Testing/Temporary/LastTest.log 2>/dev/null || true
tools/test-sanitized.sh || status=$?
exit $status
