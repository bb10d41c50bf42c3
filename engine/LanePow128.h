#pragma once

// r^128, lane by lane, for the envelope base rb of every oscillator of a pluck. Seven
// squarings carried as double-doubles (LaneExact's exact products, no fused
// multiply-add), rounded once at the end: each squaring adds about 2^-104 of relative
// error and doubles what came before, so the sum lies within 2^-96 of r^128 before
// that rounding. So within 1 ulp of the correctly rounded power (the unit tests sweep
// it against MPFR), the same bits in every build, and about a fifth of the cost of
// LanePow::pow, whose general exponent needs a double-double logarithm.
//
// Domain 2^-7 <= r <= 1 (the engine passes about 0.3 to 1), where no product's error
// term falls below the normal doubles.
#include "engine/LaneExact.h"

namespace LanePow128
{
    template <typename V>
    TAVLO_LANES_INLINE void power (V& out, const V& r)
    {
        V hi = r;
        V lo = V {};

        // (hi + lo)^2 = hi^2 + 2 hi lo + lo^2, the last far below the error kept.
        for (int i = 0; i < 7; ++i)
        {
            V square, error;
            LaneExact::twoProduct (square, error, hi, hi);
            LaneExact::fastTwoSum (hi, lo, square, error + (hi + hi) * lo);
        }

        out = hi;
    }
}
