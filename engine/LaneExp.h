#pragma once

// e^x, 2^x and 10^x, lane by lane, for the pluck's per-oscillator radii, levels and ring
// times. Our own rather than libm's or a vector library's for the reason of
// LaneCosine.h: the same IEEE operations in the same order in every build (plain, AVX2,
// AVX-512, the scalar reference, the Windows cross-build), so all give the same bits,
// and nothing to carry with the engine. No tables, no branches: selects only.
//
// Within 1 ulp of the correctly rounded result (the unit tests sweep them against
// MPFR) for every double: x = k ln2 + r with |r| <= ln2/2 carried as r + rLo (ln2 in
// two parts, k ln2Hi exact), e^r = 1 + r + r^2 H (r) with 1 + r split exactly, then
// scaled by 2^k in two steps so that subnormal results round once. Results above the
// largest double are +inf, below half the smallest subnormal 0; NaN gives NaN.
#include "engine/LaneExact.h"

namespace LaneExp
{
    // ln2 = kLn2Hi + kLn2Lo, kLn2Hi of 42 bits so that k kLn2Hi is exact for |k| < 2^11.
    constexpr double kLn2Hi = 0x1.62e42fefa38p-1;
    constexpr double kLn2Lo = 0x1.ef35793c7673p-45;
    constexpr double kInvLn2 = 0x1.71547652b82fep+0;

    // ln2 and ln10 as double-doubles, for 2^x and 10^x.
    constexpr double kLn2FullHi = 0x1.62e42fefa39efp-1;
    constexpr double kLn2FullLo = 0x1.abc9e3b39803fp-56;
    constexpr double kLn10Hi = 0x1.26bb1bbb55516p+1;
    constexpr double kLn10Lo = -0x1.f48ad494ea3e9p-53;

    // Beyond these the result is 0 or +inf whatever the low part; inside them k stays
    // within 2^11 and each half of it within the normal exponents.
    constexpr double kLowestExponent = -760.0;
    constexpr double kHighestExponent = 720.0;
    constexpr double kLowestBinary = -1100.0;
    constexpr double kHighestBinary = 1100.0;
    constexpr double kLowestDecimal = -400.0;
    constexpr double kHighestDecimal = 400.0;

    // (e^r - 1 - r) / r^2 on |r| <= 0.3467: a Chebyshev fit (tools/lanemath_coefficients.cpp),
    // relative error below 2^-57.
    constexpr double kH0 = 0x1p-1;
    constexpr double kH1 = 0x1.5555555555557p-3;
    constexpr double kH2 = 0x1.5555555555556p-5;
    constexpr double kH3 = 0x1.11111111100d3p-7;
    constexpr double kH4 = 0x1.6c16c16c162cfp-10;
    constexpr double kH5 = 0x1.a01a01abeccc3p-13;
    constexpr double kH6 = 0x1.a01a01a6db488p-16;
    constexpr double kH7 = 0x1.71de02225a2f3p-19;
    constexpr double kH8 = 0x1.27e4db5bb725ap-22;
    constexpr double kH9 = 0x1.af4e092e1705bp-26;
    constexpr double kH10 = 0x1.1f7315649f2d7p-29;

    template <typename V>
    TAVLO_LANES_INLINE void clamp (V& out, const V& x, double lowest, double highest)
    {
        const V low = x < lowest ? V {} + lowest : x;
        out = low > highest ? V {} + highest : low;
    }

    // e^(r + rLo) 2^k for integer k, |r| <= 0.3467, |rLo| <= 2^-50 |r|.
    template <typename V>
    TAVLO_LANES_INLINE void scaled (V& out, const V& k, const V& r, const V& rLo)
    {
        const V one = V {} + 1.0;

        // H by Estrin's scheme: a shorter chain of dependent operations than Horner's,
        // so that independent lanes and calls overlap.
        const V r2 = r * r;
        const V r4 = r2 * r2;
        const V h01 = kH0 + r * kH1;
        const V h23 = kH2 + r * kH3;
        const V h45 = kH4 + r * kH5;
        const V h67 = kH6 + r * kH7;
        const V h89 = kH8 + r * kH9;
        const V h = (h01 + r2 * h23) + r4 * ((h45 + r2 * h67) + r4 * (h89 + r2 * kH10));
        const V onePlusR = one + r;
        const V dropped = (one - onePlusR) + r;
        const V e = onePlusR + (dropped + (r2 * h + rLo * onePlusR));

        const V halfK = k * 0.5 + LaneExact::kRoundToInteger;
        const V otherHalf = (k - (halfK - LaneExact::kRoundToInteger)) + LaneExact::kRoundToInteger;
        V scale1, scale2;
        LaneExact::powerOfTwo (scale1, halfK);
        LaneExact::powerOfTwo (scale2, otherHalf);
        out = (e * scale1) * scale2;
    }

    // e^(x + xLo), |xLo| <= 2^-40 |x|: the core of exp and, with the exponent carried in
    // two parts, of pow and 10^x.
    template <typename V>
    TAVLO_LANES_INLINE void expExtended (V& out, const V& x, const V& xLo)
    {
        V xc;
        clamp (xc, x, kLowestExponent, kHighestExponent);
        const V k = (xc * kInvLn2 + LaneExact::kRoundToInteger) - LaneExact::kRoundToInteger;
        // r + rLo = x + xLo - k ln2, the low parts summed first (their rounding is
        // far below the result's ulp), then r renormalised.
        const V a = xc - k * kLn2Hi;
        const V b = (V {} - k * kLn2Lo) + xLo;
        V r, rLo;
        LaneExact::twoSum (r, rLo, a, b);
        scaled (out, k, r, rLo);
    }

    template <typename V>
    TAVLO_LANES_INLINE void exp (V& out, const V& x)
    {
        expExtended (out, x, V {});
    }

    // 2^x: x = k + f exactly, then e^(f ln2) 2^k. Exact at the integers.
    template <typename V>
    TAVLO_LANES_INLINE void exp2 (V& out, const V& x)
    {
        V xc;
        clamp (xc, x, kLowestBinary, kHighestBinary);
        const V k = (xc + LaneExact::kRoundToInteger) - LaneExact::kRoundToInteger;
        const V f = xc - k;
        V r, rLo;
        LaneExact::twoProduct (r, rLo, f, V {} + kLn2FullHi);
        scaled (out, k, r, rLo + f * kLn2FullLo);
    }

    // 10^x = e^(x ln10), x ln10 carried exactly to about 2^-100.
    template <typename V>
    TAVLO_LANES_INLINE void exp10 (V& out, const V& x)
    {
        V xc;
        clamp (xc, x, kLowestDecimal, kHighestDecimal);
        V y, yLo;
        LaneExact::twoProduct (y, yLo, xc, V {} + kLn10Hi);
        expExtended (out, y, yLo + xc * kLn10Lo);
    }
}
