#pragma once

// cos x for 0 <= x <= pi, lane by lane, for the pitch-settling retune of every live
// oscillator in every call. Written once as a template over the lane type (double,
// Lanes2, Lanes4, Lanes8): every build runs the same IEEE operations in the same
// order, and the build contracts nothing into fused multiply-adds, so the plain,
// AVX2 and AVX-512 kernels and the scalar reference give the same bits. A vector
// maths library would have to give those bits in every build, including the Windows
// cross-build, and travel with it; these twenty-odd lines need nothing.
//
// Within 1 ulp of the correctly rounded cosine over [0, pi] (the unit tests sweep it
// against MPFR): x = q pi/2 + r with q = 0, 1 or 2 and |r| <= pi/4, r carried as
// r + rLo with pi/2 in three parts, so that no angle near pi/2 loses digits; then
// cos x = cos r, -sin r or -cos r from the two short polynomials below.
namespace LaneCosine
{
    // pi/2 = kHalfPi1 + kHalfPi2 + kHalfPi3 (53 bits each). q kHalfPi1 and q kHalfPi2 are
    // exact for q <= 2, and x - q kHalfPi1 is exact over the domain.
    constexpr double kHalfPi1 = 0x1.921fb54442d18p+0;
    constexpr double kHalfPi2 = 0x1.1a62633145c07p-54;
    constexpr double kHalfPi3 = -0x1.f1976b7ed8fbcp-110;
    constexpr double kTwoOverPi = 0x1.45f306dc9c883p-1;
    constexpr double kRoundToInteger = 0x1.8p52;   // (t + it) - it rounds t to an integer

    // sin r = r + r^3 (S1 + S2 r^2 + ... + S7 r^12), cos r = 1 - r^2/2 + r^4 (C1 + ... +
    // C6 r^10): Chebyshev fits on |r| <= 0.7855 with S1 = -1/6 and C1 = 1/24 rounded
    // first, relative errors below 2^-57 and 2^-59 before rounding.
    constexpr double kS1 = -0x1.5555555555555p-3;
    constexpr double kS2 = 0x1.1111111110ea3p-7;
    constexpr double kS3 = -0x1.a01a019f620cdp-13;
    constexpr double kS4 = 0x1.71de391729d3bp-19;
    constexpr double kS5 = -0x1.ae62646417845p-26;
    constexpr double kS6 = 0x1.5fbc7c7ed2ad1p-33;
    constexpr double kS7 = -0x1.d47a6c6a164cbp-42;
    constexpr double kC1 = 0x1.5555555555555p-5;
    constexpr double kC2 = -0x1.6c16c16c16890p-10;
    constexpr double kC3 = 0x1.a01a019f3a630p-16;
    constexpr double kC4 = -0x1.27e4fa139e791p-22;
    constexpr double kC5 = 0x1.1eeb720a240a5p-29;
    constexpr double kC6 = -0x1.908a217e765afp-37;

    // sin (r + rLo) and cos (r + rLo) for |r| <= 0.7855, |rLo| <= 2^-50 |r|; also the
    // core of LaneSine.h, which reduces any angle up to 2048 to these.
    //
    // Through references, as the other lane helpers (engine/Lanes.h), so that nothing
    // depends on how vectors pass between functions of different builds.
    template <typename V>
    static inline __attribute__ ((always_inline)) void reducedSineCosine (V& sinR, V& cosR, const V& r, const V& rLo)
    {
        const V one = V {} + 1.0;
        const V half = V {} + 0.5;
        const V z = r * r;

        // sin (r + rLo) = r + rLo (1 - z/2) + r^3 S (z), summed small terms first.
        const V s = kS2 + z * (kS3 + z * (kS4 + z * (kS5 + z * (kS6 + z * kS7))));
        const V v = z * r;
        sinR = r - ((z * (half * rLo - v * s) - rLo) - v * kS1);

        // cos (r + rLo) = 1 - z/2 + z^2 C (z) - r rLo, with 1 - z/2 split exactly into
        // w and the part that rounding w dropped.
        const V c = z * (kC1 + z * (kC2 + z * (kC3 + z * (kC4 + z * (kC5 + z * kC6)))));
        const V hz = half * z;
        const V w = one - hz;
        cosR = w + (((one - w) - hz) + (z * c - r * rLo));
    }

    template <typename V>
    static inline __attribute__ ((always_inline)) void cosine (V& out, const V& x)
    {
        const V zero = V {};
        const V one = zero + 1.0;
        const V two = zero + 2.0;

        const V q = (x * kTwoOverPi + kRoundToInteger) - kRoundToInteger;
        const V r1 = x - q * kHalfPi1;
        const V qp2 = q * kHalfPi2;
        const V r = r1 - qp2;
        const V rLo = ((r1 - r) - qp2) - q * kHalfPi3;
        V sinR, cosR;
        reducedSineCosine (sinR, cosR, r, rLo);

        const V minusSin = zero - sinR;
        const V minusCos = zero - cosR;
        out = q == one ? minusSin : (q == two ? minusCos : cosR);
    }

    // The oscillator coefficient 2 r cos w from twice the pole radius.
    template <typename V>
    static inline __attribute__ ((always_inline)) void cosineTerm (V& out, const V& twoRadius, const V& w)
    {
        V cw;
        cosine (cw, w);
        out = twoRadius * cw;
    }
}
