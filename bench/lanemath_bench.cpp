// Speed of the engine's lane maths (engine/LaneExp.h, LaneLog.h, LanePow.h, LaneSine.h)
// over 1,024 arguments from the ranges the engine passes, beside the C library's
// function on the same arguments. "per_value" is the time for one result.
//   BM_Lane<Function>/lanes:N   N = 1: V = double; 2: plain x86-64; 4: AVX2; 8: AVX-512
//                               (rows whose instruction set this processor lacks skip);
//   BM_Libm<Function>           std::exp, std::log ... one value at a time.
#include "engine_lanemath_batches.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

using namespace lanemathbatches;

namespace
{
    // Every row evaluates this many arguments per iteration, and "per_value" divides each
    // iteration's time by the same count.
    constexpr int kValues = 1024;

    // The lane sine-cosine writes two results, one into out and one into c; summing them into out
    // keeps both in the output, so neither can be dropped as unused, and LibmSinCos below does the
    // same sum.
    TAVLO_LANE_FUNCTION (SinCos, V c; LaneSine::sineCosine (out, c, x); out = out + c)
    TAVLO_LANE_FUNCTION (LibmExp, out = std::exp (x))
    TAVLO_LANE_FUNCTION (LibmExp2, out = std::exp2 (x))
    TAVLO_LANE_FUNCTION (LibmExp10, out = std::pow (10.0, x))
    TAVLO_LANE_FUNCTION (LibmLog, out = std::log (x))
    TAVLO_LANE_FUNCTION (LibmLog10, out = std::log10 (x))
    TAVLO_LANE_FUNCTION (LibmPow, out = std::pow (x, y))
    TAVLO_LANE_FUNCTION (LibmSin, out = std::sin (x))
    TAVLO_LANE_FUNCTION (LibmCos, out = std::cos (x))
    TAVLO_LANE_FUNCTION (LibmSinCos, out = std::sin (x) + std::cos (x))

    // x evenly over [from, to], y over [yFrom, yTo] in another order.
    struct Range
    {
        // x spans [from, to); y spans [yFrom, yTo). Where yFrom equals yTo, every y is that one
        // value, and one-argument functions ignore y.
        double from, to, yFrom, yTo;
    };

    // exp: the poles' radii; exp2: the velocity curve; exp10: the oscillators' levels; log:
    // the ring times; log10: the quiet pluck's level; pow: r^128 of the radii; sin: the
    // comb; cos, sin and cos: the oscillators' angles.
    constexpr Range kExpRange { -0.87, 0.0, 0.0, 0.0 };
    constexpr Range kExp2Range { -1.0, 1.0, 0.0, 0.0 };
    constexpr Range kExp10Range { -6.0, 0.28, 0.0, 0.0 };
    constexpr Range kLogRange { 0.03, 25.3, 0.0, 0.0 };
    constexpr Range kLog10Range { 0.0333, 1.0, 0.0, 0.0 };
    // yFrom and yTo are both 128, so every pow call raises a radius in [0.41, 1) to exactly 128.
    constexpr Range kPowRange { 0.41, 1.0, 128.0, 128.0 };
    constexpr Range kSinRange { 0.157, 141.4, 0.0, 0.0 };
    constexpr Range kAngleRange { 0.0, 2.86, 0.0, 0.0 };

    // Fills the arguments once, then times only the batch call over all kValues of them; the
    // arguments are the same in every iteration.
    void runBatch (benchmark::State& state, Batch batch, const Range& range)
    {
        std::vector<double> x (kValues), y (kValues), out (kValues);

        for (size_t i = 0; i < x.size(); ++i)
        {
            // The step is (to - from) / kValues and i stops at kValues - 1, so `to` itself is
            // never reached: with kExp2Range, x[0] = -1, x[512] = 0 and x[1023] = 1 - 2/1024.
            x[i] = range.from + (range.to - range.from) * static_cast<double> (i) / kValues;
            // 37 is odd and kValues is a power of two, so (i * 37) % 1024 visits every index once.
            // y therefore takes the same evenly spaced points as x in a scrambled order: i = 1
            // gives 37/1024 of the span, i = 2 gives 74/1024.
            y[i] = range.yFrom + (range.yTo - range.yFrom) * static_cast<double> ((i * 37) % x.size()) / kValues;
        }

        for (auto _ : state)
        {
            batch (x.data(), y.data(), out.data(), kValues);
            // Without these, the compiler could drop a batch whose output is never read and time
            // an empty loop.
            benchmark::DoNotOptimize (out.data());
            benchmark::ClobberMemory();
        }

        // kIsIterationInvariantRate multiplies kValues by the iterations and divides by the time,
        // which gives values per second; kInvert turns that into seconds per value.
        state.counters["per_value"] = benchmark::Counter (kValues, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    }

    template <typename F>
    void runLanes (benchmark::State& state, const Range& range)
    {
        // Pairs each lane count with the instruction set it needs and the batch built for it.
        struct Build
        {
            int lanes;
            PluckEngine::Kernels kernels;
            Batch batch;
        };

        const Build builds[] = { { 1, PluckEngine::Kernels::plain, scalarBatch<F> },
                                 { 2, PluckEngine::Kernels::plain, plainBatch<F> },
                                 { 4, PluckEngine::Kernels::avx2, avx2Batch<F> },
                                 { 8, PluckEngine::Kernels::avx512, avx512Batch<F> } };

        for (const auto& b : builds)
        {
            // Only the entry whose lane count equals the row's argument runs; the others are
            // passed over.
            if (b.lanes != state.range (0))
                continue;

            // The row is skipped rather than run, since executing these instructions on a
            // processor that lacks them would fault.
            if (! PluckEngine::runsKernels (b.kernels))
                return state.SkipWithError ("this processor lacks the instruction set");

            return runBatch (state, b.batch, range);
        }

        // Reached only when the argument matches none of 1, 2, 4 or 8.
        state.SkipWithError ("lanes: 1, 2, 4 or 8");
    }

    void BM_LaneExp (benchmark::State& state) { runLanes<Exp> (state, kExpRange); }
    void BM_LaneExp2 (benchmark::State& state) { runLanes<Exp2> (state, kExp2Range); }
    void BM_LaneExp10 (benchmark::State& state) { runLanes<Exp10> (state, kExp10Range); }
    void BM_LaneLog (benchmark::State& state) { runLanes<Log> (state, kLogRange); }
    void BM_LaneLog10 (benchmark::State& state) { runLanes<Log10> (state, kLog10Range); }
    void BM_LanePow (benchmark::State& state) { runLanes<Pow> (state, kPowRange); }
    void BM_LaneSin (benchmark::State& state) { runLanes<Sin> (state, kSinRange); }
    // Cos and SinCos share the angle range, so their times compare on the same arguments.
    void BM_LaneCos (benchmark::State& state) { runLanes<Cos> (state, kAngleRange); }
    void BM_LaneSinCos (benchmark::State& state) { runLanes<SinCos> (state, kAngleRange); }

    // Each libm row runs through scalarBatch, one value at a time, on the same range as the
    // matching lane row.
    void BM_LibmExp (benchmark::State& state) { runBatch (state, scalarBatch<LibmExp>, kExpRange); }
    void BM_LibmExp2 (benchmark::State& state) { runBatch (state, scalarBatch<LibmExp2>, kExp2Range); }
    void BM_LibmExp10 (benchmark::State& state) { runBatch (state, scalarBatch<LibmExp10>, kExp10Range); }
    void BM_LibmLog (benchmark::State& state) { runBatch (state, scalarBatch<LibmLog>, kLogRange); }
    void BM_LibmLog10 (benchmark::State& state) { runBatch (state, scalarBatch<LibmLog10>, kLog10Range); }
    void BM_LibmPow (benchmark::State& state) { runBatch (state, scalarBatch<LibmPow>, kPowRange); }
    void BM_LibmSin (benchmark::State& state) { runBatch (state, scalarBatch<LibmSin>, kSinRange); }
    void BM_LibmCos (benchmark::State& state) { runBatch (state, scalarBatch<LibmCos>, kAngleRange); }
    void BM_LibmSinCos (benchmark::State& state) { runBatch (state, scalarBatch<LibmSinCos>, kAngleRange); }

    void laneCounts (benchmark::internal::Benchmark* b)
    {
        b->ArgName ("lanes")->Arg (1)->Arg (2)->Arg (4)->Arg (8);
    }
}

BENCHMARK (BM_LaneExp)->Apply (laneCounts);
BENCHMARK (BM_LaneExp2)->Apply (laneCounts);
BENCHMARK (BM_LaneExp10)->Apply (laneCounts);
BENCHMARK (BM_LaneLog)->Apply (laneCounts);
BENCHMARK (BM_LaneLog10)->Apply (laneCounts);
BENCHMARK (BM_LanePow)->Apply (laneCounts);
BENCHMARK (BM_LaneSin)->Apply (laneCounts);
BENCHMARK (BM_LaneCos)->Apply (laneCounts);
BENCHMARK (BM_LaneSinCos)->Apply (laneCounts);
// The libm rows take no argument, so each yields a single row.
BENCHMARK (BM_LibmExp);
BENCHMARK (BM_LibmExp2);
BENCHMARK (BM_LibmExp10);
BENCHMARK (BM_LibmLog);
BENCHMARK (BM_LibmLog10);
BENCHMARK (BM_LibmPow);
BENCHMARK (BM_LibmSin);
BENCHMARK (BM_LibmCos);
BENCHMARK (BM_LibmSinCos);
