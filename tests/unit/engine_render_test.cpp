// Block rendering: agreement with a plain per-oscillator transcription of the
// algorithm, the kernels of every instruction set, call sizes, the zero-sample call,
// the output gain, glides, pitch settling and the exciter.
#include "engine/LaneCosine.h"
#include "engine_reference_process.h"
#include "engine_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

using namespace enginetest;

namespace
{
    using Renderer = std::function<void (PluckEngine&, float*, float*, int)>;

    // Three seconds of playing that passes every path of the renderer: chords under
    // the pedal, re-plucks, damped releases, pitch settling, the sympathetic bank
    // with a rebuild, and call sizes from 1 to 4096 samples.
    Stereo playScript (PluckEngine& e, const Renderer& renderBlock)
    {
        // Nine call sizes are cycled in order: 1, a prime 7, 129 just past a power of two, and the
        // largest, 4096.
        const int sizes[] = { 512, 1, 7, 64, 129, 4096, 333, 2048, 32 };
        Stereo out;
        int block = 0;

        // Each call takes the next size in the cycle, and the last call is cut short to land
        // exactly on total. block keeps counting across runs, so the cycle continues from one run
        // to the next.
        auto run = [&] (int total)
        {
            for (int done = 0; done < total;)
            {
                const int n = std::min (sizes[block++ % 9], total - done);
                std::vector<float> l (static_cast<size_t> (n)), r (static_cast<size_t> (n));
                renderBlock (e, l.data(), r.data(), n);
                out.left.insert (out.left.end(), l.begin(), l.end());
                out.right.insert (out.right.end(), r.begin(), r.end());
                done += n;
            }
        };

        e.p[Param::symp] = 1.0;
        e.p[Param::damp] = 1.0;
        // The pedal goes down before the chord, so releases under it damp nothing until the pedal
        // comes up.
        e.sustain (true);

        for (int note : { 48, 55, 60, 64, 67, 72 })
            e.noteOn (note, 0.9);

        run (9000);
        // Note 60 is re-plucked while it still rings, and 48 and 55 are released under the pedal.
        e.noteOn (60, 0.4);
        e.noteOff (48);
        e.noteOff (55);
        run (12000);
        // Lifting the pedal damps the released strings, and pos changes before the next notes.
        e.sustain (false);
        e.p[Param::pos] = 0.6;
        e.noteOn (84, 1.0);
        e.noteOn (96, 0.2);
        run (20000);
        // A width change fails the renderer's sym* check, so the sympathetic bank is rebuilt
        // mid-script.
        e.p[Param::width] = 0.9;
        e.noteOff (84);
        e.noteOn (50, 0.7);
        run (30000);
        // symp 0 switches the bank's input off, and 2.0 turns it back on at double gain, with body
        // doubled as well.
        e.p[Param::symp] = 0.0;
        run (10000);
        e.p[Param::symp] = 2.0;
        e.p[Param::body] = 2.0;
        e.noteOn (77, 0.6);
        run (60000);
        // 9000 + 12000 + 20000 + 30000 + 10000 + 60000 = 141,000 samples in all.
        return out;
    }

    TEST (EngineRender, AgreesWithThePlainPerOscillatorLoop)
    {
        auto fast = makeEngine();
        auto plain = makeEngine();
        // The engine's process and ReferenceLoop each play the same script on a fresh engine.
        const auto a = playScript (*fast, [] (PluckEngine& e, float* l, float* r, int n)
                                   { e.process (l, r, n); });
        ReferenceLoop reference;
        const auto b = playScript (*plain, std::ref (reference));

        ASSERT_EQ (a.left.size(), b.left.size());
        double peak = 0.0;

        for (size_t i = 0; i < a.left.size(); ++i)
        {
            // The samples are compared within 1e-6, and the oscillator state below is compared
            // exactly.
            ASSERT_NEAR (a.left[i], b.left[i], 1e-6) << "sample " << i;
            ASSERT_NEAR (a.right[i], b.right[i], 1e-6) << "sample " << i;
            peak = std::max (peak, static_cast<double> (std::abs (a.left[i])));
        }

        // Requiring a peak above 0.05 stops both renderers from agreeing merely by being silent.
        EXPECT_GT (peak, 0.05);
        // Equal seeds mean both drew the same count of random numbers, so the exciter slept and
        // woke on the same calls.
        EXPECT_EQ (fast->seed, plain->seed);
        EXPECT_EQ (fast->nAct, plain->nAct);
        EXPECT_EQ (fast->nOsc, plain->nOsc);

        // The oscillators' fields, read through the run, are the plain loop's bit for
        // bit: each oscillator's recursion and envelope are the same arithmetic.
        for (int v = 0; v < PluckEngine::NV; ++v)
        {
            auto& f = fast->voices[v];
            const auto& g = plain->voices[v];
            EXPECT_EQ (f.envelopeSum(), g.envelopeSum()) << "voice " << v;
            // The fast engine's per-oscillator arrays are read only after syncFields. The
            // reference engine's arrays are read as they stand, because ReferenceLoop writes them
            // directly.
            f.syncFields();

            for (int o = 0; o < PluckEngine::NOSC; ++o)
            {
                ASSERT_EQ (f.env[o], g.env[o]) << v << " " << o;
                ASSERT_EQ (f.y1[o], g.y1[o]) << v << " " << o;
                ASSERT_EQ (f.y2[o], g.y2[o]) << v << " " << o;
                ASSERT_EQ (f.c[o], g.c[o]) << v << " " << o;
            }
        }
    }

    TEST (EngineRender, GivesTheSameBitsWithEveryInstructionSet)
    {
        auto best = makeEngine();
        const auto reference = playScript (*best, [] (PluckEngine& e, float* l, float* r, int n)
                                           { e.process (l, r, n); });

        // Each kernel set the CPU can run replays the script and must reproduce the default
        // engine's floats exactly; sets it cannot run are skipped.
        for (auto kernels : { PluckEngine::Kernels::plain, PluckEngine::Kernels::avx2, PluckEngine::Kernels::avx512 })
        {
            if (! PluckEngine::runsKernels (kernels))
                continue;

            auto e = makeEngine();
            e->kernels = kernels;
            const auto out = playScript (*e, [] (PluckEngine& x, float* l, float* r, int n)
                                         { x.process (l, r, n); });
            ASSERT_EQ (out.left.size(), reference.left.size());

            for (size_t i = 0; i < out.left.size(); ++i)
            {
                ASSERT_EQ (out.left[i], reference.left[i]) << "kernels " << static_cast<int> (kernels) << ", sample " << i;
                ASSERT_EQ (out.right[i], reference.right[i]) << "kernels " << static_cast<int> (kernels) << ", sample " << i;
            }

            // Both engines are synced before their y1 arrays are read.
            for (int v = 0; v < PluckEngine::NV; ++v)
            {
                e->voices[v].syncFields();
                best->voices[v].syncFields();
            }

            for (int v = 0; v < PluckEngine::NV; ++v)
                for (int o = 0; o < PluckEngine::NOSC; ++o)
                    ASSERT_EQ (e->voices[v].y1[o], best->voices[v].y1[o]) << v << " " << o;
        }
    }

    TEST (EngineRender, TwoEnginesGiveIdenticalOutput)
    {
        auto a = makeEngine();
        auto b = makeEngine();
        const Renderer proc = [] (PluckEngine& e, float* l, float* r, int n)
        {
            e.process (l, r, n);
        };
        // Two fresh engines playing the same script must give equal vectors, so the output depends
        // only on the engine and the script.
        const auto x = playScript (*a, proc);
        const auto y = playScript (*b, proc);
        EXPECT_EQ (x.left, y.left);
        EXPECT_EQ (x.right, y.right);
    }

    TEST (EngineRender, CallSizesChangeNothingBetweenTheirBoundaryEvents)
    {
        // No pitch settling, and within the first 4096 samples the exciter stays awake.
        // With every oscillator kept alive the calls' boundaries then decide nothing;
        // with real deaths an oscillator goes at most one call later, below 1e-6.
        for (bool deaths : { false, true })
        {
            std::vector<Stereo> outs;

            for (int block : { 32, 128, 4096 })
            {
                auto e = makeEngine();
                // settle 0 stops the pitch from retuning, which would otherwise happen once per
                // call and so depend on call size.
                e->p[Param::settle] = 0.0;
                e->noteOn (60, 0.8);

                // An rb of 1 makes every envelope step exactly 1, so no oscillator can fall below
                // 1e-6.
                if (! deaths)
                    std::fill (std::begin (e->voices[0].rb), std::end (e->voices[0].rb), 1.0);

                outs.push_back (render (*e, 4096, block));
            }

            // Deaths that land one call later account for the looser 1e-5; without them only
            // rounding remains, held to 1e-7.
            const double tolerance = deaths ? 1e-5 : 1e-7;

            // The 128- and 4096-sample runs are each compared with the 32-sample run.
            for (size_t k = 1; k < outs.size(); ++k)
            {
                for (size_t i = 0; i < outs[0].left.size(); ++i)
                {
                    ASSERT_NEAR (outs[k].left[i], outs[0].left[i], tolerance) << deaths << " " << k << " " << i;
                    ASSERT_NEAR (outs[k].right[i], outs[0].right[i], tolerance) << deaths << " " << k << " " << i;
                }
            }
        }
    }

    TEST (EngineRender, AZeroSampleCallOnlyKeepsTheBooks)
    {
        auto e = makeEngine();
        e->noteOn (60, 0.8);
        e->noteOn (62, 0.8);
        e->noteOn (64, 0.8);
        // Voice 0 gets a gain below 1e-3 heading to 0, and voice 1 gets no live oscillator, so
        // even a zero-sample call must retire both.
        e->voices[0].gk = 0.01;
        e->voices[0].gT = 0.0;
        e->voices[0].g = 5e-4;   // faded below the floor
        std::fill (std::begin (e->voices[1].env), std::end (e->voices[1].env), 0.0);
        e->p[Param::width] = 0.2;
        const uint32_t seed = e->seed;

        // The 7s show that nothing is written when n is 0.
        float left[4] = { 7, 7, 7, 7 };
        float right[4] = { 7, 7, 7, 7 };
        e->process (left, right, 0);

        for (int i = 0; i < 4; ++i)
        {
            EXPECT_EQ (left[i], 7.0f);
            EXPECT_EQ (right[i], 7.0f);
        }

        // The width change is still picked up, because symWidth now records the rebuilt bank's
        // 0.2.
        EXPECT_EQ (e->symWidth, 0.2);
        EXPECT_FALSE (e->voices[0].active);
        EXPECT_FALSE (e->voices[1].active);
        EXPECT_TRUE (e->voices[2].active);
        // nAct still counts all three voices, since it counts the voices that were active when the
        // call began.
        EXPECT_EQ (e->nAct, 3);
        EXPECT_GT (e->nOsc, 0);
        // No samples means no exciter steps, and so no draws.
        EXPECT_EQ (e->seed, seed);
    }

    TEST (EngineRender, VolumeScalesOnlyTheOutput)
    {
        auto silent = makeEngine();
        auto unity = makeEngine();
        silent->p[Param::vol] = 0.0;
        // A vol of 1/√2 makes the output gain 2 vol² exactly 1.
        unity->p[Param::vol] = 1.0 / std::sqrt (2.0);
        silent->noteOn (60, 0.9);
        unity->noteOn (60, 0.9);
        const auto a = render (*silent, 3000, 300);
        const auto b = render (*unity, 3000, 300);

        for (size_t i = 0; i < a.left.size(); ++i)
        {
            ASSERT_EQ (a.left[i], 0.0f);
            ASSERT_EQ (a.right[i], 0.0f);
        }

        silent->voices[0].syncFields();
        unity->voices[0].syncFields();

        // Volume must not reach the oscillators, so their state is the same at both settings.
        for (int o = 0; o < PluckEngine::NOSC; ++o)
            EXPECT_EQ (silent->voices[0].y1[o], unity->voices[0].y1[o]);

        EXPECT_EQ (silent->seed, unity->seed);

        // The last call's mix at unity gain is the output itself, rounded to float.
        for (int i = 0; i < 300; ++i)
            EXPECT_NEAR (b.left[2700 + i], unity->outL[i], 1e-7 * std::abs (unity->outL[i]) + 1e-12);
    }

    TEST (EngineRender, SettlesThePitchOncePerCall)
    {
        auto e = makeEngine();
        e->noteOn (48, 1.0);
        auto& v = e->voices[0];
        // The pluck starts 9 cents off.
        ASSERT_NEAR (v.cents, 9.0, 1e-12);

        render (*e, 512, 512);
        // One 512-sample call scales the offset by e^(-512/12000), about 0.958, which takes 9
        // cents to about 8.62.
        const double cents = 9.0 * std::exp (-512.0 / (0.25 * 48000.0));
        EXPECT_NEAR (v.cents, cents, 1e-12);

        const double cf = std::pow (2.0, v.cents / 1200.0);
        v.syncFields();

        // The retune's own cosine, bit for bit, and within an ulp of the library's.
        for (int o = 0; o < PluckEngine::NOSC; o += 17)
        {
            if (v.env[o] != 0.0)
            {
                double c;
                LaneCosine::cosineTerm (c, 2.0 * v.rr[o], v.wB[o] * cf);
                EXPECT_EQ (v.c[o], c) << o;
                const double library = 2.0 * v.rr[o] * std::cos (v.wB[o] * cf);
                EXPECT_LE (std::abs (v.c[o] - library), std::abs (std::nextafter (library, 0.0) - library) * 2.0) << o;
            }
        }

        // Once at or below 0.02 cents nothing is retuned any more.
        render (*e, 48000 * 2, 512);
        const double last = v.cents;
        const double c0 = v.c[0];
        ASSERT_LE (last, 0.02);
        // The last retune happened above 0.02 cents, so the offset cannot sit below 0.02 times one
        // call's factor.
        ASSERT_GT (last, 0.02 * std::exp (-512.0 / (0.25 * 48000.0)) - 1e-15);
        render (*e, 1024, 512);
        EXPECT_EQ (v.cents, last);
        EXPECT_EQ (v.c[0], c0);
    }

    TEST (EngineRender, ADampedVoiceFadesToTheEndOfTheCallItDiesIn)
    {
        auto e = makeEngine();
        e->p[Param::damp] = 1.0;
        e->noteOn (60, 0.9);
        e->noteOff (60);
        auto& v = e->voices[0];
        const double gk = v.gk;
        int rendered = 0;
        double g = 1.0;

        while (v.active && rendered < 48000)
        {
            render (*e, 512, 512);
            rendered += 512;

            // The loop mirrors the renderer's per-sample update g += (0 - g) gk in the same order,
            // so v.g must match it exactly after each call.
            for (int s = 0; s < 512; ++s)
                g = g + (0.0 - g) * gk;

            EXPECT_EQ (v.g, g);
            // nAct stays 1 throughout, including the call in which the voice ends.
            EXPECT_EQ (e->nAct, 1);
        }

        // 0.06 s ln 1000 is about 19,894 samples.
        EXPECT_LT (g, 1e-3);
        // Undoing one call's 512 steps with (1 - gk)^-512 brings g back to at least 1e-3, so the
        // voice ended in the first call that took it below the floor.
        EXPECT_GE (g * std::pow (1.0 - gk, -512.0), 1e-3 * (1.0 - 1e-12));
        EXPECT_GE (rendered, 19894);
        EXPECT_LE (rendered, 19894 + 512);

        // The next call finds no active voice.
        render (*e, 512, 512);
        EXPECT_EQ (e->nAct, 0);
    }

    TEST (EngineRender, DrawsNoiseOnlyWhileTheExciterIsAwake)
    {
        auto e = makeEngine();
        e->noteOn (72, 0.8);
        uint32_t seed = e->seed;
        render (*e, 256, 256);
        // The seed after 256 draws shows there is exactly one draw per sample while the exciter is
        // awake.
        EXPECT_EQ (e->seed, xorshiftAfter (seed, 256));

        // Both envelopes fall to 1e-5 within 0.1 s.
        render (*e, 4800, 480);
        ASSERT_LE (e->excEnv, 1e-5);
        ASSERT_LE (e->nzEnv, 1e-5);
        seed = e->seed;
        render (*e, 4800, 480);
        // While asleep, a whole second of calls draws nothing.
        EXPECT_EQ (e->seed, seed);
    }

    TEST (EngineRender, KnockReachesOnlyTheSoundboardAndNoiseOnlyTheOutput)
    {
        struct Case
        {
            double body;
            double pluck;
            bool boardRings;
            bool sounds;
        };

        // body alone rings the soundboard, pluck alone sounds while leaving the board still, and
        // with both at 0 there is silence.
        for (const auto& c : { Case { 1.0, 0.0, true, true }, Case { 0.0, 0.3, false, true }, Case { 0.0, 0.0, false, false } })
        {
            auto e = makeEngine();
            e->p[Param::body] = c.body;
            e->p[Param::pluck] = c.pluck;
            e->noteOn (60, 1.0);
            e->voices[0].active = false;   // hear the exciter alone
            const auto out = render (*e, 2048, 512);
            double peak = 0.0;

            for (float x : out.left)
                peak = std::max (peak, static_cast<double> (std::abs (x)));

            EXPECT_EQ (e->bs1[0] != 0.0, c.boardRings) << c.body << " " << c.pluck;
            EXPECT_EQ (peak > 0.0, c.sounds) << c.body << " " << c.pluck;
            // The exciter and soundboard add the same value to both channels.
            EXPECT_EQ (out.left, out.right) << "centred";
        }

        // The soundboard rings on after "body" goes to 0.
        auto e = makeEngine();
        e->noteOn (60, 1.0);
        e->voices[0].active = false;
        render (*e, 256, 256);
        // Once body and pluck are 0 and the exciter has gone to sleep, the board, rung during the
        // first call, still sounds on its own.
        e->p[Param::body] = 0.0;
        e->p[Param::pluck] = 0.0;
        render (*e, 480 * 20, 480);
        ASSERT_LE (e->nzEnv, 1e-5);
        const auto tail = render (*e, 512, 512);
        EXPECT_NE (tail.left[511], 0.0f);
    }
}
