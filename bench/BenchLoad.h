#pragma once

// The load every benchmark row renders: 48 kHz, the voices plucked and then held at
// full size for good, and denormals flushed as the processor flushes them; the core's
// ceiling that every row is measured against; the failure of a row's render check.
#include "engine/PluckEngine.h"

#include <benchmark/benchmark.h>

#include "engine/Lanes.h"
#include "engine/TwoPole.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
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
    // quiet partial of their own, no envelope decays (rb = 1), and every oscillator
    // rings with kHoldRingTime, so every call runs the full load and the output stays
    // well above the floor of denormals (flushed to 0) however long the benchmark. The
    // pitches are settled.
    constexpr double kHoldRingTime = 1e5;   // s: about 0.6 dB lost in 1000 s of audio

    inline void holdFullLoad (PluckEngine& engine)
    {
        const auto hold = TwoPole::polesFor (0.0, kHoldRingTime, kRate);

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
                    v.wB[o] = w;
                    v.y1[o] = 0.0;
                    v.y2[o] = -kFillerLevel / hold.radius * std::sin (w);
                    v.env[o] = kFillerLevel;
                }

                v.rr[o] = hold.radius;
                v.c[o] = TwoPole::cosineTerm (hold.radius, v.wB[o]);
                v.r2[o] = hold.r2;
                v.rb[o] = 1.0;
            }
        }
    }

    // The core's own limit for the voices' work: without fused multiply-adds one
    // oscillator sample is two multiplies and two adds (y = c y1 - r2 y2, and y into
    // the sample's sum). Measured on the spot with the widest vectors the engine runs,
    // as many independent recursions as the registers hold and nothing from memory,
    // best of several tries; given as the real-time factor of full polyphony (32
    // voices of 200 oscillators) at kRate.
    template <typename V, size_t chains>
    static inline __attribute__ ((always_inline)) double ceilingSamplesPerSecond()
    {
        constexpr int width = sizeof (V) / sizeof (double);
        constexpr long steps = 1 << 20;
        constexpr size_t pairs = chains / 2;
        const V c = V {} + 1.9;
        const V q = V {} + 0.99;
        V a[chains], b[chains], acc[pairs];

        for (size_t j = 0; j < chains; ++j)
        {
            a[j] = V {} + 0.001 * static_cast<double> (j + 1);
            b[j] = V {};
        }

        for (size_t j = 0; j < pairs; ++j)
            acc[j] = V {};

        double best = 0.0;

        for (int attempt = 0; attempt < 7; ++attempt)
        {
            const auto start = std::chrono::steady_clock::now();

            for (long s = 0; s < steps; s += 2)
            {
                for (size_t j = 0; j < chains; ++j)
                    b[j] = c * a[j] - q * b[j];

                for (size_t j = 0; j < pairs; ++j)
                    acc[j] += b[2 * j] + b[2 * j + 1];

                for (size_t j = 0; j < chains; ++j)
                    a[j] = c * b[j] - q * a[j];

                for (size_t j = 0; j < pairs; ++j)
                    acc[j] += a[2 * j] + a[2 * j + 1];
            }

            const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
            best = std::max (best, static_cast<double> (steps * static_cast<long> (chains) * width) / seconds);
            benchmark::DoNotOptimize (acc);
            benchmark::DoNotOptimize (a);
            benchmark::DoNotOptimize (b);
        }

        return best;
    }

    inline double ceilingPlain() { return ceilingSamplesPerSecond<Lanes2, 6>(); }
    __attribute__ ((target ("avx2"))) inline double ceilingAvx2() { return ceilingSamplesPerSecond<Lanes4, 6>(); }
    __attribute__ ((target ("avx512f"))) inline double ceilingAvx512() { return ceilingSamplesPerSecond<Lanes8, 8>(); }

    inline double ceilingRealTime()
    {
        static const double factor = []
        {
            double perSecond = 0.0;

            switch (PluckEngine::fastestKernels())
            {
                case PluckEngine::Kernels::avx512: perSecond = ceilingAvx512(); break;
                case PluckEngine::Kernels::avx2: perSecond = ceilingAvx2(); break;
                case PluckEngine::Kernels::plain: perSecond = ceilingPlain(); break;
            }

            return perSecond / (static_cast<double> (PluckEngine::NV) * PluckEngine::NOSC * kRate);
        }();

        return factor;
    }

    // Whether any row's render disagreed with the reference; the benchmark then fails.
    inline int& renderFailures()
    {
        static int failures = 0;
        return failures;
    }

    inline void failRender (benchmark::State& state, const std::string& what)
    {
        ++renderFailures();
        std::fprintf (stderr, "RENDER CHECK FAILED: %s\n", what.c_str());
        state.SkipWithError (("render check failed: " + what).c_str());
    }

    // "rt": seconds of audio per second; "ceiling": that over the core's ceiling.
    inline void reportRealTime (benchmark::State& state, int block)
    {
        const double audio = block / kRate * static_cast<double> (state.iterations());
        state.counters["rt"] = benchmark::Counter (audio, benchmark::Counter::kIsRate);
        state.counters["ceiling"] = benchmark::Counter (audio / ceilingRealTime(), benchmark::Counter::kIsRate);
    }
}
