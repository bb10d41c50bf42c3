// Speed of the engine at 48 kHz. The "rt" counter of the rendering rows is audio
// seconds rendered per second of CPU time: the real-time factor on one core; "ceiling"
// is rt over the core's own limit (BenchLoad.h).
//   BM_Engine/block:N            full polyphony (32 voices, all 6,400 oscillators live,
//                                pitches settled) in calls of N samples;
//   BM_EngineSettling/block:N    the same while every voice's pitch is settling, which
//                                retunes all oscillators in every call; block:1 is what
//                                each sample of a strum costs, as the processor splits a
//                                call at every note;
//   BM_Process/...               512-sample calls with fewer voices, the sympathetic
//                                bank, or a forced build of the kernels;
//   BM_ProcessSettling/...       settling in 512-sample calls with a forced build;
//   BM_ReferenceLoop/block:N     the plain one-oscillator-at-a-time loop that the tests
//                                hold the engine to, on the same load;
//   BM_ScriptEngine/block:N      the page's script engine (web/js/core.js in Node) on
//                                the same load, timed by Node's own CPU clock;
//   BM_NoteOn                    one note on;
//   BM_NoteOnStealing            one note on that takes over a voice of a full load.
// Every rendering row checks what it rendered (RenderCheck) and fails loudly, and the
// benchmark with it, when the render is wrong.
#include "BenchLoad.h"
#include "engine/LaneCosine.h"
#include "engine/ScalarMath.h"
#include "engine_reference_process.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace benchload;

namespace
{
    constexpr double kSettlingCents = 9.0;   // what a hard pluck of a low string starts with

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

    bool sameBits (double a, double b) { return std::memcmp (&a, &b, sizeof (a)) == 0; }

    // Checks a row's render after its timed calls, two ways:
    //  - a sample of oscillators (four of every voice) replayed with the reference
    //    loop's arithmetic over every call the row made: their states must match the
    //    engine's bit for bit (each oscillator's arithmetic is the same in every build);
    //  - one more call from the state the row reached, rendered by the row and by the
    //    reference loop: every oscillator bit for bit, the output within the float
    //    rounding that the different order of the sums allows, and still audible.
    class RenderCheck
    {
    public:
        RenderCheck (const PluckEngine& engine, int voices, double sympathetic)
            : numVoices (voices), symp (sympathetic)
        {
            for (int v = 0; v < PluckEngine::NV; ++v)
            {
                const auto& voice = engine.voices[static_cast<size_t> (v)];

                if (voice.active)
                    for (const int o : { 0, 67, 133, PluckEngine::NOSC - 1 })
                        samples.push_back ({ v, o, voice.y1[o], voice.y2[o], voice.c[o], voice.r2[o], voice.rr[o], voice.wB[o] });
            }
        }

        template <typename Render>
        void verify (benchmark::State& state, PluckEngine& engine, int block, int64_t calls, bool settling, Render&& render)
        {
            for (auto& v : engine.voices)
                v.syncFields();

            replay (engine.sr, block, calls, settling);

            for (size_t k = 0; k < samples.size(); ++k)
            {
                const auto& s = samples[k];
                const auto& voice = engine.voices[static_cast<size_t> (s.voice)];

                if (! sameBits (replayY1[k], voice.y1[s.o]) || ! sameBits (replayY2[k], voice.y2[s.o]))
                    return failRender (state, "oscillator " + std::to_string (s.o) + " of voice " + std::to_string (s.voice) + " differs from its replay after " + std::to_string (calls) + " calls");
            }

            auto reference = makeRingingEngine (numVoices, symp);
            copyPlayingState (engine, *reference);

            if (settling)
                for (auto* e : { &engine, reference.get() })
                    for (auto& v : e->voices)
                        v.cents = kSettlingCents;

            std::vector<float> left (static_cast<size_t> (block)), right (static_cast<size_t> (block));
            std::vector<float> refLeft (left.size()), refRight (right.size());
            render (engine, left.data(), right.data(), block);
            enginetest::ReferenceLoop() (*reference, refLeft.data(), refRight.data(), block);
            double peak = 0.0;
            double worst = 0.0;

            for (size_t i = 0; i < left.size(); ++i)
            {
                peak = std::max ({ peak, std::abs (static_cast<double> (refLeft[i])), std::abs (static_cast<double> (refRight[i])) });
                worst = std::max ({ worst, std::abs (static_cast<double> (left[i]) - refLeft[i]),
                                    std::abs (static_cast<double> (right[i]) - refRight[i]) });
            }

            if (! (worst <= kOutputTolerance * std::max (1.0, peak)))
                return failRender (state, "output differs from the reference loop by " + std::to_string (worst));

            if (! (peak >= kAudible))
                return failRender (state, "output fell silent (peak " + std::to_string (peak) + ")");

            if (engine.nAct != reference->nAct || engine.nOsc != reference->nOsc)
                return failRender (state, "counts differ from the reference loop");

            for (int v = 0; v < PluckEngine::NV; ++v)
            {
                auto& a = engine.voices[static_cast<size_t> (v)];
                const auto& b = reference->voices[static_cast<size_t> (v)];
                a.syncFields();

                for (int o = 0; o < PluckEngine::NOSC; ++o)
                    if (! sameBits (a.y1[o], b.y1[o]) || ! sameBits (a.y2[o], b.y2[o]) || ! sameBits (a.c[o], b.c[o]))
                        return failRender (state, "oscillator " + std::to_string (o) + " of voice " + std::to_string (v) + " differs from the reference loop");
            }
        }

    private:
        static constexpr double kOutputTolerance = 1e-6;   // of full scale, as the engine tests allow
        static constexpr double kAudible = 1e-3;           // -60 dB

        struct Sample
        {
            int voice;
            int o;
            double y1, y2, c, r2, rr, wB;
        };

        // The sampled oscillators over `calls` calls, each with the reference loop's
        // arithmetic, side by side so that the replay takes a fraction of the row's time.
        void replay (double sr, int block, int64_t calls, bool settling)
        {
            const size_t m = samples.size();
            std::vector<double> c (m), r2 (m);
            replayY1.resize (m);
            replayY2.resize (m);
            const double settleK = ScalarMath::exp (-block / (0.25 * sr));
            const double cf = ScalarMath::exp2 (kSettlingCents * settleK / 1200.0);

            for (size_t k = 0; k < m; ++k)
            {
                const auto& s = samples[k];
                replayY1[k] = s.y1;
                replayY2[k] = s.y2;
                c[k] = s.c;
                r2[k] = s.r2;

                if (settling)
                    LaneCosine::cosineTerm (c[k], 2.0 * s.rr, s.wB * cf);
            }

            for (int64_t i = 0; i < calls * block; ++i)
            {
                for (size_t k = 0; k < m; ++k)
                {
                    const double y = c[k] * replayY1[k] - r2[k] * replayY2[k];
                    replayY2[k] = replayY1[k];
                    replayY1[k] = y;
                }
            }
        }

        // What one call reads besides the parameters, which both engines share.
        static void copyPlayingState (const PluckEngine& from, PluckEngine& to)
        {
            to.voices = from.voices;
            std::copy (std::begin (from.bs1), std::end (from.bs1), std::begin (to.bs1));
            std::copy (std::begin (from.bs2), std::end (from.bs2), std::begin (to.bs2));
            to.excEnv = from.excEnv;
            to.nzEnv = from.nzEnv;
            to.excLp = from.excLp;
            to.excLp2 = from.excLp2;
            to.excLp3 = from.excLp3;
            to.excLevel = from.excLevel;
            to.seed = from.seed;
            to.sy1 = from.sy1;
            to.sy2 = from.sy2;
        }

        int numVoices;
        double symp;
        std::vector<Sample> samples;
        std::vector<double> replayY1, replayY2;
    };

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
    void renderFullLoad (benchmark::State& state, PluckEngine& engine, int numVoices, double symp, int block, bool settling,
                         Render&& render)
    {
        std::vector<float> left (static_cast<size_t> (block)), right (static_cast<size_t> (block));
        RenderCheck check (engine, numVoices, symp);

        for (auto _ : state)
        {
            if (settling)
                for (auto& v : engine.voices)
                    v.cents = kSettlingCents;

            render (engine, left.data(), right.data(), block);
            benchmark::DoNotOptimize (left.data());
            benchmark::ClobberMemory();
        }

        reportRealTime (state, block);
        state.counters["voices"] = engine.nAct;
        state.counters["osc"] = engine.nOsc;
        check.verify (state, engine, block, state.iterations(), settling, render);
    }

    void engineProcess (PluckEngine& engine, float* left, float* right, int n)
    {
        engine.process (left, right, n);
    }

    void runProcess (benchmark::State& state, bool settling)
    {
        const FlushDenormals flush;
        const int voices = static_cast<int> (state.range (0));
        const double symp = static_cast<double> (state.range (1));
        auto engine = makeRingingEngine (voices, symp);

        if (pickKernels (state, *engine, state.range (2)))
            renderFullLoad (state, *engine, voices, symp, 512, settling, engineProcess);
    }

    void BM_Process (benchmark::State& state) { runProcess (state, false); }
    void BM_ProcessSettling (benchmark::State& state) { runProcess (state, true); }

    template <typename Render>
    void runFullPolyphony (benchmark::State& state, bool settling, Render&& render)
    {
        const FlushDenormals flush;
        auto engine = makeRingingEngine (PluckEngine::NV, 0.0);
        renderFullLoad (state, *engine, PluckEngine::NV, 0.0, static_cast<int> (state.range (0)), settling, render);
    }

    void BM_Engine (benchmark::State& state) { runFullPolyphony (state, false, engineProcess); }
    void BM_EngineSettling (benchmark::State& state) { runFullPolyphony (state, true, engineProcess); }
    void BM_ReferenceLoop (benchmark::State& state) { runFullPolyphony (state, false, enginetest::ReferenceLoop()); }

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
        state.counters["ceiling"] = factor / ceilingRealTime();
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

    // One note on into a full load, so that it takes over a ringing voice: before each,
    // untimed, the load is restored and one 32-sample call rendered, so that the pluck
    // finds memory as a playing engine leaves it. Timed by the steady clock around the
    // note on alone.
    void BM_NoteOnStealing (benchmark::State& state)
    {
        constexpr int kCall = 32;
        const FlushDenormals flush;
        auto engine = makeRingingEngine (PluckEngine::NV, 0.0);
        std::vector<float> left (kCall), right (kCall);
        engine->process (left.data(), right.data(), kCall);
        const auto fullLoad = engine->voices;
        int note = 0;

        for (auto _ : state)
        {
            engine->voices = fullLoad;
            engine->process (left.data(), right.data(), kCall);
            const auto start = std::chrono::steady_clock::now();
            engine->noteOn (PluckEngine::LO + note, 0.8);
            benchmark::ClobberMemory();
            state.SetIterationTime (std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count());
            note = (note + 7) % (PluckEngine::HI - PluckEngine::LO + 1);
        }
    }
}

BENCHMARK (BM_Engine)->Apply (blockSizes)->Arg (1)->Apply (minAndMax);
BENCHMARK (BM_EngineSettling)->Apply (blockSizes)->Arg (1)->Apply (minAndMax);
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
    ->Args ({ 32, 0, 0 })
    ->Args ({ 32, 0, 1 })
    ->Args ({ 32, 0, 2 });
BENCHMARK (BM_ReferenceLoop)->Apply (blockSizes)->Apply (minAndMax);
BENCHMARK (BM_ScriptEngine)->Apply (blockSizes)->UseManualTime()->Iterations (1)->Apply (minAndMax);
BENCHMARK (BM_NoteOn)->ComputeStatistics ("min", least);
BENCHMARK (BM_NoteOnStealing)->UseManualTime()->Apply (minAndMax);
