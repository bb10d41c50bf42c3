#pragma once

// The engine's lane maths applied to arrays, once per build: V = double, and 2, 4 and 8
// lanes compiled for plain x86-64, AVX2 and AVX-512 as the kernels are. For the unit
// tests (tests/unit/engine_lanemath_test.cpp) and the benchmark's rows.
#include "engine/LaneExp.h"
#include "engine/LaneLog.h"
#include "engine/LanePow.h"
#include "engine/LanePow128.h"
#include "engine/LaneSine.h"

#include <cstdint>
#include <cstring>

namespace lanemathbatches
{
    // Each function as a type, so that the batches below instantiate per build; F::apply
    // (out, x, y) with y read by the two-argument ones.
#define TAVLO_LANE_FUNCTION(Name, call)                                                                            \
    struct Name                                                                                                    \
    {                                                                                                              \
        template <typename V>                                                                                      \
        static inline __attribute__ ((always_inline)) void apply (V& out, const V& x, [[maybe_unused]] const V& y) \
        {                                                                                                          \
            call;                                                                                                  \
        }                                                                                                          \
    };

    TAVLO_LANE_FUNCTION (Exp, LaneExp::exp (out, x))
    TAVLO_LANE_FUNCTION (Exp2, LaneExp::exp2 (out, x))
    TAVLO_LANE_FUNCTION (Exp10, LaneExp::exp10 (out, x))
    TAVLO_LANE_FUNCTION (Log, LaneLog::log (out, x))
    TAVLO_LANE_FUNCTION (Log10, LaneLog::log10 (out, x))
    TAVLO_LANE_FUNCTION (Pow, LanePow::pow (out, x, y))
    TAVLO_LANE_FUNCTION (Sin, LaneSine::sine (out, x))
    TAVLO_LANE_FUNCTION (Cos, LaneSine::cosine (out, x))
    TAVLO_LANE_FUNCTION (Pow128, LanePow128::power (out, x))

    // Doubles as integers in the order of their values, so that a difference counts ulps.
    inline int64_t ordered (double x)
    {
        int64_t i;
        std::memcpy (&i, &x, sizeof (i));
        return i < 0 ? INT64_MIN - i : i;
    }

    using Batch = void (*) (const double* x, const double* y, double* out, int n);

    template <typename F, typename V>
    static inline __attribute__ ((always_inline)) void applyTo (const double* x, const double* y, double* out, int n)
    {
        constexpr int width = sizeof (V) / sizeof (double);

        for (int i = 0; i + width <= n; i += width)
        {
            V a, b, c;
            loadLanes (a, x + i);
            loadLanes (b, y + i);
            F::apply (c, a, b);
            storeLanes (out + i, c);
        }
    }

    template <typename F>
    void scalarBatch (const double* x, const double* y, double* out, int n)
    {
        for (int i = 0; i < n; ++i)
            F::apply (out[i], x[i], y[i]);
    }

    template <typename F>
    void plainBatch (const double* x, const double* y, double* out, int n)
    {
        applyTo<F, Lanes2> (x, y, out, n);
    }

    template <typename F>
    __attribute__ ((target ("avx2"))) void avx2Batch (const double* x, const double* y, double* out, int n)
    {
        applyTo<F, Lanes4> (x, y, out, n);
    }

    template <typename F>
    __attribute__ ((target ("avx512f"))) void avx512Batch (const double* x, const double* y, double* out, int n)
    {
        applyTo<F, Lanes8> (x, y, out, n);
    }

}
