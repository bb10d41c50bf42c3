#!/usr/bin/env bash
# Sets everything up, builds, and runs every test; then the unit tests and the fuzz
# corpus again under the sanitizers.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
(cd build && ctest --output-on-failure "$@")
tools/test-sanitized.sh
