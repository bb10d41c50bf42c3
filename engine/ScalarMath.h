#pragma once

// What the engine computes once (per pluck, per call, per prepare) with the same
// functions as its lanes, so that no result depends on the C library: the plain,
// AVX2, AVX-512 and Windows builds give the same bits.
#include "engine/LaneMath.h"

namespace ScalarMath
{
    inline double exp (double x)
    {
        double out;
        LaneMath::exp (out, x);
        return out;
    }

    inline double exp2 (double x)
    {
        double out;
        LaneMath::exp2 (out, x);
        return out;
    }

    inline double exp10 (double x)
    {
        double out;
        LaneMath::exp10 (out, x);
        return out;
    }

    inline double log (double x)
    {
        double out;
        LaneMath::log (out, x);
        return out;
    }

    inline double log10 (double x)
    {
        double out;
        LaneMath::log10 (out, x);
        return out;
    }

    inline double pow (double x, double y)
    {
        double out;
        LaneMath::pow (out, x, y);
        return out;
    }

    inline double sine (double x)
    {
        double out;
        LaneMath::sine (out, x);
        return out;
    }

    inline double cosine (double x)
    {
        double out;
        LaneMath::cosine (out, x);
        return out;
    }
}
