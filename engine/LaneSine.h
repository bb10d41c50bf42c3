#pragma once

// sin x and cos x, lane by lane, over |x| <= 2048: the pluck's comb (sin pi k b for
// partials up to the hundredth), the oscillators' start (sin w, cos w) and the
// sympathetic strings' gains (cos 2w). Our own for the reason of LaneCosine.h: the
// same bits in every build, the Windows cross-build included, and nothing to carry.
//
// Within 1 ulp of the correctly rounded result (the unit tests sweep them against
// MPFR): x = q pi/2 + r, |r| <= pi/4, with pi/2 in three parts (42, 42 and 53 bits, so
// q pi/2 is carried to about 2^-126 for q < 2^11) and r carried as r + rLo; then
// LaneCosine's polynomials for sin r and cos r, the quadrant q mod 4 choosing which and
// its sign. Beyond |x| = 2048 it is not swept; beyond 2^11 pi/2 the product q kHalfPi1
// is no longer exact and the result loses digits. +-inf and NaN give NaN.
#include "engine/LaneCosine.h"
#include "engine/LaneExact.h"

namespace LaneSine
{
    constexpr double kHalfPi1 = 0x1.921fb54443p+0;
    constexpr double kHalfPi2 = -0x1.73dcb3b39ap-43;
    constexpr double kHalfPi3 = 0x1.45c06e0e68948p-86;
    constexpr double kTwoOverPi = 0x1.45f306dc9c883p-1;
    constexpr double kLargest = 2048.0;

    // x = q pi/2 + r + rLo; quadrant holds q in its low bits.
    template <typename V>
    TAVLO_LANES_INLINE void reduce (V& r, V& rLo, LaneExact::Bits<V>& quadrant, const V& x)
    {
        const V t = x * kTwoOverPi + LaneExact::kRoundToInteger;
        const V q = t - LaneExact::kRoundToInteger;
        LaneExact::toBits (quadrant, t);

        // q kHalfPi1 and q kHalfPi2 are exact, and so is x - q kHalfPi1.
        V r2, e2;
        LaneExact::twoSum (r2, e2, x - q * kHalfPi1, V {} - q * kHalfPi2);
        LaneExact::fastTwoSum (r, rLo, r2, e2 - q * kHalfPi3);
    }

    // The value for quadrant q: sin r, cos r, -sin r, -cos r for q mod 4 = 0 .. 3.
    template <typename V>
    TAVLO_LANES_INLINE void ofQuadrant (V& out, const V& sinR, const V& cosR, const LaneExact::Bits<V>& q)
    {
        const V v = (q & 1) == 0 ? sinR : cosR;
        LaneExact::Bits<V> bits;
        LaneExact::toBits (bits, v);
        bits ^= (q & 2) << 62;
        LaneExact::fromBits (out, bits);
    }

    template <typename V>
    TAVLO_LANES_INLINE void sineCosine (V& sinX, V& cosX, const V& x)
    {
        V r, rLo, sinR, cosR;
        LaneExact::Bits<V> q;
        reduce (r, rLo, q, x);
        LaneCosine::reducedSineCosine (sinR, cosR, r, rLo);
        ofQuadrant (sinX, sinR, cosR, q);
        ofQuadrant (cosX, sinR, cosR, q + 1);
    }

    template <typename V>
    TAVLO_LANES_INLINE void sine (V& out, const V& x)
    {
        V c;
        sineCosine (out, c, x);
    }

    template <typename V>
    TAVLO_LANES_INLINE void cosine (V& out, const V& x)
    {
        V s;
        sineCosine (s, out, x);
    }
}
