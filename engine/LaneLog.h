#pragma once

// ln x and log10 x, lane by lane, for the partial table's ring times and the pluck's
// levels; the extended form, ln x as two doubles good to about 2^-66, is the first half
// of LanePow.h. Our own for the reason of LaneCosine.h: every build (plain, AVX2,
// AVX-512, the scalar reference, the Windows cross-build) runs the same IEEE
// operations and gives the same bits, with nothing to carry with the engine.
//
// Within 1 ulp of the correctly rounded result (the unit tests sweep them against
// MPFR) for every positive double, subnormals included: x = 2^e m with sqrt(1/2) <= m
// < sqrt(2), m = F (1 + u) with F = j/128 the nearest table point, m - F exact and
// u = (m - F)/F carried as two doubles, then ln x = e ln2 + ln F + ln (1 + u) with
// ln (1 + u) = u - u^2/2 + u^3 P (u), |u| < 2^-7.5. ln 0 = -inf, ln +inf = +inf, and
// negative x or NaN give NaN.
#include "engine/LaneExact.h"
#include "engine/LaneLogTable.h"

namespace LaneLog
{
    // ln2 = kLn2Hi + kLn2Lo, kLn2Hi of 42 bits so that e kLn2Hi is exact for any exponent.
    constexpr double kLn2Hi = 0x1.62e42fefa38p-1;
    constexpr double kLn2Lo = 0x1.ef35793c7673p-45;
    constexpr double kInvLn10Hi = 0x1.bcb7b1526e50ep-2;
    constexpr double kInvLn10Lo = 0x1.95355baaafad3p-57;

    // Adding this to the bits of x moves mantissas from sqrt(1/2) on into the next binade.
    constexpr uint64_t kSqrtHalfBits = 0x3fe6a09e667f3bcd;
    constexpr uint64_t kToNextBinade = LaneExact::kOneBits - kSqrtHalfBits;
    constexpr uint64_t kTwoTo52Bits = 0x4330000000000000;
    constexpr double kSmallestNormal = 0x1p-1022;
    constexpr double kSubnormalScale = 0x1p54;
    constexpr double kTablePoints = 128.0;

    // (ln (1 + u) - u + u^2/2) / u^3 on |u| <= 0.0056: a Chebyshev fit
    // (tools/lanemath_coefficients.cpp), relative error below 2^-54.
    constexpr double kP0 = 0x1.5555555555555p-2;
    constexpr double kP1 = -0x1.0000000000006p-2;
    constexpr double kP2 = 0x1.99999999c31f9p-3;
    constexpr double kP3 = -0x1.5555555260619p-3;
    constexpr double kP4 = 0x1.249220ba2a275p-3;
    constexpr double kP5 = -0x1.0002e09c67782p-3;
    constexpr double kP6 = 0x1.dd999801a5c3cp-4;

    // ln x = hi + lo for finite x > 0, good to about 2^-66 of ln x; hi is ln x rounded.
    template <typename V>
    TAVLO_LANES_INLINE void logExtended (V& hi, V& lo, const V& x)
    {
        using Bits = LaneExact::Bits<V>;
        const V zero = V {};
        const V normal = x < kSmallestNormal ? x * kSubnormalScale : x;
        const V exponentShift = x < kSmallestNormal ? zero + 54.0 : zero;

        Bits bits;
        LaneExact::toBits (bits, normal);
        const Bits biased = (bits + kToNextBinade) >> 52;
        const Bits mantissaBits = bits - ((biased - 1023) << 52);
        const Bits exponentBits = biased | kTwoTo52Bits;
        V m, exponentPlus;
        LaneExact::fromBits (m, mantissaBits);
        LaneExact::fromBits (exponentPlus, exponentBits);
        const V e = (exponentPlus - (0x1p52 + 1023.0)) - exponentShift;

        // F = j/128 nearest m, m - F exact; u = (m - F)/F with the rounding of the
        // quotient recovered from a product of 26-bit halves by the 8-bit F.
        const V jPlus = m * kTablePoints + LaneExact::kRoundToInteger;
        const V f = (jPlus - LaneExact::kRoundToInteger) * (1.0 / kTablePoints);
        Bits jBits;
        LaneExact::toBits (jBits, jPlus);
        const Bits index = jBits - (LaneExact::kRoundToIntegerBits + LaneLogTable::kFirst);
        V inverse, logFHi, logFLo;
        LaneExact::lookUp (inverse, LaneLogTable::kInverse, index);
        LaneExact::lookUp (logFHi, LaneLogTable::kLogHi, index);
        LaneExact::lookUp (logFLo, LaneLogTable::kLogLo, index);

        const V d = m - f;
        const V u = d * inverse;
        V uHi, uLo;
        LaneExact::split (uHi, uLo, u);
        const V uRest = ((d - uHi * f) - uLo * f) * inverse;

        // ln (1 + u + uRest) = u + uRest - u uRest - u^2/2 + u^3 P (u).
        // P by Estrin's scheme, for a shorter chain of dependent operations.
        const V z = u * u;
        const V p = (kP0 + u * kP1) + z * ((kP2 + u * kP3) + z * ((kP4 + u * kP5) + z * kP6));
        const V small = (z * (u * p - 0.5) - u * uRest) + uRest;

        // e ln2Hi + ln F + u summed exactly: e ln2Hi is 0 or outweighs ln F, which is 0 or
        // outweighs u.
        V s1, e1, s2, e2;
        LaneExact::fastTwoSum (s1, e1, e * kLn2Hi, logFHi);
        LaneExact::fastTwoSum (s2, e2, s1, u);
        LaneExact::fastTwoSum (hi, lo, s2, (e1 + e2) + ((e * kLn2Lo + logFLo) + small));
    }

    // ln 0 = -inf, ln +inf = +inf, NaN otherwise.
    template <typename V>
    TAVLO_LANES_INLINE void outsideTheDomain (V& out, const V& inside, const V& x)
    {
        const V zero = V {};
        const V notPositive = x == zero ? zero - __builtin_inf() : zero + __builtin_nan ("");
        out = x > zero ? (x < __builtin_inf() ? inside : x) : notPositive;
    }

    template <typename V>
    TAVLO_LANES_INLINE void log (V& out, const V& x)
    {
        V hi, lo;
        logExtended (hi, lo, x);
        outsideTheDomain (out, hi, x);
    }

    // log10 x = (hi + lo) (1/ln10 in two parts), the leading product exact.
    template <typename V>
    TAVLO_LANES_INLINE void log10 (V& out, const V& x)
    {
        V hi, lo, p, e;
        logExtended (hi, lo, x);
        LaneExact::twoProduct (p, e, hi, V {} + kInvLn10Hi);
        outsideTheDomain (out, p + (e + (hi * kInvLn10Lo + lo * kInvLn10Hi)), x);
    }
}
