#pragma once

// What the engine computes once (per pluck, per call, per prepare), with the same
// functions as its lanes rather than the C library's, whose results differ between
// platforms in their last bits: so the plain, AVX2, AVX-512 and Windows builds all give
// the same bits.
#include "engine/LaneExp.h"
#include "engine/LaneLog.h"
#include "engine/LanePow.h"
#include "engine/LaneSine.h"

namespace ScalarMath
{
    template <void (&f) (double&, const double&)>
    inline double of (double x)
    {
        double out;
        f (out, x);
        return out;
    }

    inline double exp (double x) { return of<LaneExp::exp<double>> (x); }
    inline double exp2 (double x) { return of<LaneExp::exp2<double>> (x); }
    inline double exp10 (double x) { return of<LaneExp::exp10<double>> (x); }
    inline double log (double x) { return of<LaneLog::log<double>> (x); }
    inline double log10 (double x) { return of<LaneLog::log10<double>> (x); }
    inline double sine (double x) { return of<LaneSine::sine<double>> (x); }
    inline double cosine (double x) { return of<LaneSine::cosine<double>> (x); }

    inline double pow (double x, double y)
    {
        double out;
        LanePow::pow (out, x, y);
        return out;
    }
}
