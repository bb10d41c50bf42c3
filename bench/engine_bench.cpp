// Speed of the engine at 48 kHz in calls of 512 samples. The "rt" counter of the
// process benchmarks is audio seconds rendered per second of CPU time (the real-time
// factor on one core). BM_Process: all oscillators of the voices live, pitches
// settled; BM_ProcessSettling: the same while every voice's pitch is settling, which
// retunes all oscillators in every call; BM_NoteOn: one note on.
#include "engine/PluckEngine.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>
#include <xmmintrin.h>

namespace
{
    constexpr double kRate = 48000.0;
    constexpr int kBlock = 512;

    // The processor renders with denormals flushed to zero; so does the benchmark.
    struct FlushDenormals
    {
        FlushDenormals() : saved (_mm_getcsr()) { _mm_setcsr (saved | 0x8040); }
        ~FlushDenormals() { _mm_setcsr (saved); }
        unsigned int saved;
    };

    // Plucks numVoices low strings and then makes all 200 oscillators of every voice
    // live for good: silent ones get a quiet partial of their own, and no envelope
    // decays (rb = 1), so every call runs the full load however long the benchmark.
    std::unique_ptr<PluckEngine> makeRingingEngine (int numVoices, double symp)
    {
        auto engine = std::make_unique<PluckEngine>();
        engine->prepare (kRate);
        engine->p[Param::symp] = symp;

        for (int i = 0; i < numVoices; ++i)
            engine->noteOn (PluckEngine::LO + i, 1.0);

        for (auto& v : engine->voices)
        {
            if (! v.active)
                continue;

            for (int o = 0; o < PluckEngine::NOSC; ++o)
            {
                if (v.env[o] == 0.0)
                {
                    const double w = 2.0 * PluckEngine::kPi * (110.0 + 53.0 * o) / kRate;
                    const double r = std::exp (-6.9 / (3.0 * kRate));
                    v.wB[o] = w;
                    v.rr[o] = r;
                    v.c[o] = 2.0 * r * std::cos (w);
                    v.r2[o] = r * r;
                    v.y1[o] = 0.0;
                    v.y2[o] = -1e-3 / r * std::sin (w);
                    v.env[o] = 1e-3;
                }

                v.rb[o] = 1.0;
            }
        }

        return engine;
    }

    // Argument "kernels": 0 plain x86-64, 1 AVX2, 2 AVX-512, 3 the engine's own choice.
    bool pickKernels (benchmark::State& state, PluckEngine& engine, int64_t which)
    {
        if (which == 3)
            return true;

        const auto wanted = static_cast<PluckEngine::Kernels> (which);

        if (static_cast<int> (wanted) > static_cast<int> (PluckEngine::fastestKernels()))
        {
            state.SkipWithError ("this processor lacks these instructions");
            return false;
        }

        engine.kernels = wanted;
        return true;
    }

    void runProcess (benchmark::State& state, bool settling)
    {
        const FlushDenormals flush;
        const int numVoices = static_cast<int> (state.range (0));
        const double symp = static_cast<double> (state.range (1));
        auto engine = makeRingingEngine (numVoices, symp);

        if (! pickKernels (state, *engine, state.range (2)))
            return;

        if (! settling)
            for (auto& v : engine->voices)
                v.cents = 0.0;

        std::vector<float> left (kBlock), right (kBlock);

        for (auto _ : state)
        {
            if (settling)
                for (auto& v : engine->voices)
                    v.cents = 9.0;

            engine->process (left.data(), right.data(), kBlock);
            benchmark::DoNotOptimize (left.data());
            benchmark::ClobberMemory();
        }

        state.counters["rt"] = benchmark::Counter (kBlock / kRate * static_cast<double> (state.iterations()),
                                                   benchmark::Counter::kIsRate);
        state.counters["voices"] = engine->nAct;
        state.counters["osc"] = engine->nOsc;
    }

    // On a busy machine run with --benchmark_repetitions: the "min" row then gives the
    // least time of the repetitions and the "max" row the highest real-time factor, the
    // engine's own cost with the least interference.
    double least (const std::vector<double>& v)
    {
        return *std::min_element (v.begin(), v.end());
    }

    double most (const std::vector<double>& v)
    {
        return *std::max_element (v.begin(), v.end());
    }

    void BM_Process (benchmark::State& state) { runProcess (state, false); }
    void BM_ProcessSettling (benchmark::State& state) { runProcess (state, true); }

    // One note on, cycling through the 49 strings at a medium velocity; once 32 voices
    // ring, every note on also picks a voice to take over.
    void BM_NoteOn (benchmark::State& state)
    {
        auto engine = std::make_unique<PluckEngine>();
        engine->prepare (kRate);
        int note = 0;

        for (auto _ : state)
        {
            engine->noteOn (PluckEngine::LO + note, 0.8);
            note = (note + 7) % (PluckEngine::HI - PluckEngine::LO + 1);
            benchmark::ClobberMemory();
        }
    }
}

BENCHMARK (BM_Process)
    ->ComputeStatistics ("min", least)
    ->ComputeStatistics ("max", most)
    ->ArgNames ({ "voices", "symp", "kernels" })
    ->Args ({ 32, 0, 3 })->Args ({ 1, 0, 3 })->Args ({ 32, 1, 3 })->Args ({ 1, 1, 3 })
    ->Args ({ 32, 0, 0 })->Args ({ 32, 0, 1 })->Args ({ 32, 0, 2 });
BENCHMARK (BM_ProcessSettling)
    ->ComputeStatistics ("min", least)
    ->ComputeStatistics ("max", most)
    ->ArgNames ({ "voices", "symp", "kernels" })->Args ({ 32, 0, 3 });
BENCHMARK (BM_NoteOn)->ComputeStatistics ("min", least);
