#!/usr/bin/env bash
# Formats every C++ source of ours with .clang-format; --check only lists the files
# that differ. The generated partial table is left as its generator writes it.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.cpp' '*.h' | grep -v '^engine/PartialTable.cpp$')
if [ "${1:-}" = "--check" ]; then
    clang-format --dry-run --Werror "${files[@]}"
else
    clang-format -i "${files[@]}"
fi
