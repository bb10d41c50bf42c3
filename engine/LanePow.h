#pragma once

// x^y, lane by lane, for the pluck's per-oscillator powers (the envelope steps r^n, the
// velocity curve, the comb's depth). Our own for the reason of LaneCosine.h: the same
// bits in every build, the Windows cross-build included, and nothing to carry.
//
// x^y = e^(y ln x), with ln x in two doubles (LaneLog.h, about 2^-66) and y ln x formed
// exactly to about 2^-100 before the exponential (LaneExp.h), so that the error of the
// logarithm, scaled up by |y ln x|, stays far below an ulp of the result: within 1 ulp
// of the correctly rounded power (the unit tests sweep it against MPFR) wherever
// |y ln x| <= 745 and x^y is above the subnormals. x^0 = 1 exactly, 1^y = 1; x = 0 gives
// 0, 1 or +inf as y is positive, zero or negative. Domain: 0 <= x < +inf, |y| < 2^995;
// negative x and a NaN x or y give NaN.
#include "engine/LaneExp.h"
#include "engine/LaneLog.h"

namespace LanePow
{
    // e^(y ln x) from ln x in two parts (LaneLog::logExtended) for x > 0: pow's bits,
    // for a caller that keeps ln x to raise x to many exponents.
    template <typename V>
    TAVLO_LANES_INLINE void powOfLog (V& out, const V& lnHi, const V& lnLo, const V& y)
    {
        V z, zLo;
        LaneExact::twoProduct (z, zLo, y, lnHi);
        LaneExp::expExtended (out, z, zLo + y * lnLo);
    }

    template <typename V>
    TAVLO_LANES_INLINE void pow (V& out, const V& x, const V& y)
    {
        const V zero = V {};
        const V one = zero + 1.0;
        V hi, lo, power;
        LaneLog::logExtended (hi, lo, x);
        powOfLog (power, hi, lo, y);

        // 0^y: 0, +inf, 1, or NaN for a NaN y (y - y).
        const V ofZero = y > zero ? zero : (y < zero ? zero + __builtin_inf() : one + (y - y));
        out = x > zero ? power : (x == zero ? ofZero : zero + __builtin_nan (""));
    }
}
