#pragma once

// The load every benchmark row renders: 48 kHz, the voices plucked and then held at
// full size for good, and denormals flushed as the processor flushes them.
#include "engine/PluckEngine.h"

#include <benchmark/benchmark.h>

#include "engine/TwoPole.h"

#include <algorithm>
#include <cmath>
#include <vector>
#include <xmmintrin.h>

namespace benchload
{
    constexpr double kRate = 48000.0;
    constexpr double kRingTime = 3.0;   // s, of the filler partials
    constexpr double kFillerLevel = 1e-3;

    // The block sizes that hosts run, from live playing to mixing.
    inline void blockSizes (benchmark::internal::Benchmark* b)
    {
        b->ArgName ("block");

        for (const int size : { 32, 64, 128, 512, 2048 })
            b->Arg (size);
    }

    // On a busy machine run with --benchmark_repetitions: the "min" row then gives the
    // least time of the repetitions and the "max" row the highest real-time factor.
    inline double least (const std::vector<double>& v) { return *std::min_element (v.begin(), v.end()); }
    inline double most (const std::vector<double>& v) { return *std::max_element (v.begin(), v.end()); }

    inline void minAndMax (benchmark::internal::Benchmark* b)
    {
        b->ComputeStatistics ("min", least)->ComputeStatistics ("max", most);
    }

    struct FlushDenormals
    {
        FlushDenormals() : saved (_mm_getcsr()) { _mm_setcsr (saved | 0x8040); }
        ~FlushDenormals() { _mm_setcsr (saved); }
        unsigned int saved;
    };

    // Makes all 200 oscillators of every active voice live for good: silent ones get a
    // quiet partial of their own, and no envelope decays (rb = 1), so every call runs
    // the full load however long the benchmark. The pitches are settled.
    inline void holdFullLoad (PluckEngine& engine)
    {
        for (auto& v : engine.voices)
        {
            if (! v.active)
                continue;

            v.syncFields();
            v.cents = 0.0;

            for (int o = 0; o < PluckEngine::NOSC; ++o)
            {
                if (v.env[o] == 0.0)
                {
                    const double w = TwoPole::angularStep (110.0 + 53.0 * o, kRate);
                    const auto poles = TwoPole::polesFor (w, kRingTime, kRate);
                    v.wB[o] = w;
                    v.rr[o] = poles.radius;
                    v.c[o] = poles.c;
                    v.r2[o] = poles.r2;
                    v.y1[o] = 0.0;
                    v.y2[o] = -kFillerLevel / poles.radius * std::sin (w);
                    v.env[o] = kFillerLevel;
                }

                v.rb[o] = 1.0;
            }
        }
    }

    inline void reportRealTime (benchmark::State& state, int block)
    {
        state.counters["rt"] = benchmark::Counter (block / kRate * static_cast<double> (state.iterations()),
                                                   benchmark::Counter::kIsRate);
    }
}
