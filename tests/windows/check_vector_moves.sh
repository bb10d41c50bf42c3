#!/usr/bin/env bash
# Our Windows objects hold no aligned vector move. GCC keeps the Win64 stack only
# 16-byte aligned, so an aligned 32- or 64-byte move of spilled vector data can fault
# there; the build has the assembler write every aligned move as an unaligned one
# (-Wa,-muse-unaligned-vector-move), and this check fails if that ever stops.
#
#     check_vector_moves.sh <library.a>...
set -u
objdump=x86_64-w64-mingw32-objdump
if ! command -v $objdump >/dev/null 2>&1; then
    echo "SKIP: $objdump is not installed (tools/setup.sh installs it)"
    exit 77
fi
failed=0
for library in "$@"; do
    if [ ! -f "$library" ]; then
        echo "FAIL: no $library (tools/build-windows.sh builds it)"
        failed=1
        continue
    fi
    aligned=$($objdump -d --no-show-raw-insn "$library" | grep -E $'\t''v?(movaps|movapd|movdqa|movdqa32|movdqa64) ')
    if [ -z "$aligned" ]; then
        echo "ok: no aligned vector move in $(basename "$library")"
    else
        echo "FAIL: $(wc -l <<<"$aligned") aligned vector moves in $(basename "$library"), such as:"
        head -n 5 <<<"$aligned"
        failed=1
    fi
done
exit $failed
