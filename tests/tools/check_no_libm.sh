#!/usr/bin/env bash
# The engine calls none of the C library's transcendental functions: their results
# differ between platforms in the last bits, and the engine gives the same bits on
# every one (engine/ScalarMath.h). sqrt stays: IEEE rounds it exactly everywhere.
#
#     check_no_libm.sh <nm> <library.a>
set -u
nm=$1
library=$2
if [ ! -f "$library" ]; then
    echo "FAIL: no $library"
    exit 1
fi
pattern='^_?(exp|exp2|exp10|expm1|log|log2|log10|log1p|pow|sin|cos|tan|sincos|asin|acos|atan|atan2|sinh|cosh|tanh|cbrt|hypot)f?l?(@.*)?$'
found=$("$nm" -u "$library" | awk 'NF >= 2 { print $2 }' | grep -E "$pattern" | sort -u)
if [ -n "$found" ]; then
    echo "FAIL: $(basename "$library") calls the C library's" $found
    exit 1
fi
echo "ok: $(basename "$library") calls no transcendental function of the C library"
