// Speed of the engine at 48 kHz. The "rt" counter of the rendering rows is audio
// seconds rendered per second of CPU time: the real-time factor on one core.
//   BM_Engine/block:N            full polyphony (32 voices, all 6,400 oscillators live,
//                                pitches settled) in calls of N samples;
//   BM_Process/...               the same in 512-sample calls with fewer voices, the
//                                sympathetic bank, or a forced build of the kernels;
//   BM_ProcessSettling           while every voice's pitch is settling, which retunes
//                                all oscillators in every call;
//   BM_ReferenceLoop/block:N     the plain one-oscillator-at-a-time loop that the tests
//                                hold the engine to, on the same load;
//   BM_ScriptEngine/block:N      the page's script engine (web/js/core.js in Node) on
//                                the same load, timed by Node's own CPU clock;
//   BM_NoteOn                    one note on.
#include "BenchLoad.h"
#include "engine_reference_process.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

using namespace benchload;

namespace
{
    std::unique_ptr<PluckEngine> makeRingingEngine (int numVoices, double symp)
    {
        auto engine = std::make_unique<PluckEngine>();
        engine->prepare (kRate);
        engine->p[Param::symp] = symp;

        for (int i = 0; i < numVoices; ++i)
            engine->noteOn (PluckEngine::LO + i, 1.0);

        holdFullLoad (*engine);
        return engine;
    }

    // Argument "kernels": 0 plain x86-64, 1 AVX2, 2 AVX-512, 3 the engine's own choice.
    bool pickKernels (benchmark::State& state, PluckEngine& engine, int64_t which)
    {
        if (which == 3)
            return true;

        const auto wanted = static_cast<PluckEngine::Kernels> (which);

        if (! PluckEngine::runsKernels (wanted))
        {
            state.SkipWithError ("this processor lacks these instructions");
            return false;
        }

        engine.kernels = wanted;
        return true;
    }

    template <typename Render>
    void renderFullLoad (benchmark::State& state, PluckEngine& engine, int block, bool settling, Render&& render)
    {
        std::vector<float> left (static_cast<size_t> (block)), right (static_cast<size_t> (block));

        for (auto _ : state)
        {
            if (settling)
                for (auto& v : engine.voices)
                    v.cents = 9.0;

            render (engine, left.data(), right.data(), block);
            benchmark::DoNotOptimize (left.data());
            benchmark::ClobberMemory();
        }

        reportRealTime (state, block);
        state.counters["voices"] = engine.nAct;
        state.counters["osc"] = engine.nOsc;
    }

    void engineProcess (PluckEngine& engine, float* left, float* right, int n)
    {
        engine.process (left, right, n);
    }

    void runProcess (benchmark::State& state, bool settling)
    {
        const FlushDenormals flush;
        auto engine = makeRingingEngine (static_cast<int> (state.range (0)), static_cast<double> (state.range (1)));

        if (pickKernels (state, *engine, state.range (2)))
            renderFullLoad (state, *engine, 512, settling, engineProcess);
    }

    void BM_Process (benchmark::State& state) { runProcess (state, false); }
    void BM_ProcessSettling (benchmark::State& state) { runProcess (state, true); }

    void BM_Engine (benchmark::State& state)
    {
        const FlushDenormals flush;
        auto engine = makeRingingEngine (PluckEngine::NV, 0.0);
        renderFullLoad (state, *engine, static_cast<int> (state.range (0)), false, engineProcess);
    }

    void BM_ReferenceLoop (benchmark::State& state)
    {
        const FlushDenormals flush;
        auto engine = makeRingingEngine (PluckEngine::NV, 0.0);
        renderFullLoad (state, *engine, static_cast<int> (state.range (0)), false, enginetest::referenceProcess);
    }

    // Runs Node once per repetition; the time of the row is the CPU time Node reports
    // for its rendering alone, without its start and the JIT's warm-up.
    void BM_ScriptEngine (benchmark::State& state)
    {
        const int block = static_cast<int> (state.range (0));
        const std::string command = std::string ("\"") + TAVLO_NODE + "\" \"" + TAVLO_SOURCE_DIR + "/bench/script_engine_bench.js\" " + std::to_string (block) + " 1";
        double factor = 0.0;

        for (auto _ : state)
        {
            FILE* pipe = popen (command.c_str(), "r");

            if (pipe == nullptr || std::fscanf (pipe, "rt %lf", &factor) != 1 || ! (factor > 0.0))
            {
                if (pipe != nullptr)
                    pclose (pipe);

                state.SkipWithError ("node or web/js/table.js is missing");
                return;
            }

            pclose (pipe);
            state.SetIterationTime (1.0 / factor);
        }

        state.counters["rt"] = factor;
    }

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

BENCHMARK (BM_Engine)->Apply (blockSizes)->Apply (minAndMax);
BENCHMARK (BM_Process)
    ->Apply (minAndMax)
    ->ArgNames ({ "voices", "symp", "kernels" })
    ->Args ({ 32, 0, 3 })
    ->Args ({ 1, 0, 3 })
    ->Args ({ 32, 1, 3 })
    ->Args ({ 1, 1, 3 })
    ->Args ({ 32, 0, 0 })
    ->Args ({ 32, 0, 1 })
    ->Args ({ 32, 0, 2 });
BENCHMARK (BM_ProcessSettling)
    ->Apply (minAndMax)
    ->ArgNames ({ "voices", "symp", "kernels" })
    ->Args ({ 32, 0, 3 });
BENCHMARK (BM_ReferenceLoop)->ArgName ("block")->Arg (32)->Arg (512)->Apply (minAndMax);
BENCHMARK (BM_ScriptEngine)->ArgName ("block")->Arg (32)->Arg (512)->UseManualTime()->Iterations (1)->Apply (minAndMax);
BENCHMARK (BM_NoteOn)->ComputeStatistics ("min", least);
