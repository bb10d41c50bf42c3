// Note on: the draws, the velocity curve and layer weight, pitch settling, pan, the
// pluck-position comb, the noise of the pluck, re-plucks, voice stealing, the
// frequency limit and the oscillators' starting states.
#include "engine_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace enginetest;

namespace
{
    // The summed squared amplitude of every oscillator, used as the voice's energy.
    double sumOfSquares (const PluckEngine::Voice& v)
    {
        double sum = 0.0;

        for (int o = 0; o < PluckEngine::NOSC; ++o)
            sum += v.env[o] * v.env[o];

        return sum;
    }

    // 48 and 96 are inside the range; 47, 97, -1 and 128 are outside, and must leave the draw, the
    // last note, the noise level and voice 1 untouched.
    TEST (EngineNoteOn, IgnoresNotesOutsideTheStrings)
    {
        auto e = makeEngine();
        e->noteOn (60, 0.5);
        const uint32_t seed = e->seed;
        const double level = e->excLevel;

        for (int note : { 47, 97, -1, 128 })
        {
            e->noteOn (note, 1.0);
            EXPECT_EQ (e->seed, seed) << note;
            EXPECT_EQ (e->lastNote, 60) << note;
            EXPECT_EQ (e->excLevel, level) << note;
            EXPECT_FALSE (e->voices[1].active) << note;
        }
    }

    TEST (EngineNoteOn, DrawsJitterSignAndMagnitudeForEveryPartial)
    {
        auto e = makeEngine();
        // With settle at 0 the pitch offset is 0 cents, so the measured frequencies show only the
        // drawn beat.
        e->p[Param::settle] = 0.0;
        e->noteOn (48, 1.0);
        const auto& v = e->voices[0];

        // vary 1, pos 0: the amplitude of component 1 shows the jitter; the frequency of
        // component 2 shows the sign and the magnitude of its beat.
        struct Expected
        {
            int k;
            double jitterDb;
            double beatFactor;
        };

        for (const auto& x : { Expected { 0, -2.497797, -1.161559 }, Expected { 1, 1.073938, 0.995406 } })
        {
            double lv[6];
            PluckEngine::partial (48, 1.0, x.k, lv);
            // Both oscillators of partial k, env[2k] and env[2k+1], carry the same drawn jitter in
            // dB.
            EXPECT_NEAR (20.0 * std::log10 (v.env[2 * x.k]) - lv[0], x.jitterDb, 1e-6) << "partial " << x.k;
            EXPECT_NEAR (20.0 * std::log10 (v.env[2 * x.k + 1]) - lv[2], x.jitterDb, 1e-6) << "partial " << x.k;

            const double beat = oscillatorHz (v, 2 * x.k + 1) - oscillatorHz (v, 2 * x.k);
            EXPECT_NEAR (beat, lv[4] * x.beatFactor, 1e-6) << "partial " << x.k;
        }

        // The seed ends 300 xorshift steps on from 7, the same count the frequency-limit test
        // expects at every note.
        EXPECT_EQ (e->seed, xorshiftAfter (7u, 300));
    }

    // vc is the strength after the curve, w the layer weight passed to the lookup, and quietDb the
    // extra level on every partial.
    struct VelocityCase
    {
        double velocity;
        double vc;
        double w;
        double quietDb;
    };

    // With the default curve (0.22) and brightness (0.5).
    const VelocityCase kVelocityCases[] = {
        { 1.0, 1.0, 1.0, 0.0 },
        { 0.5, 0.359916, 0.085594, 0.0 },
        { 0.2, 0.093224, -0.295394, -12.1822 },
        { 0.01, 0.0011258, -0.3, -35.4509 },
        { 0.0, 0.0011258, -0.3, -35.4509 },
        { -3.0, 0.0011258, -0.3, -35.4509 },
        { 7.0, 1.0, 1.0, 0.0 },
        { std::numeric_limits<double>::quiet_NaN(), 0.0011258, -0.3, -35.4509 },
    };

    TEST (EngineNoteOn, TurnsVelocityIntoStrengthLayerAndQuiet)
    {
        for (const auto& c : kVelocityCases)
        {
            auto e = makeEngine();
            e->p[Param::vary] = 0.0;
            e->noteOn (48, c.velocity);
            const auto& v = e->voices[0];

            // Note 48 settles by the full 9 cents times vc^1.5.
            EXPECT_NEAR (std::pow (v.cents / 9.0, 2.0 / 3.0), c.vc, 1e-5 * c.vc) << c.velocity;

            for (int k : { 0, 5 })
            {
                double lv[6];
                PluckEngine::partial (48, c.w, k, lv);
                EXPECT_NEAR (20.0 * std::log10 (v.env[2 * k]), lv[0] + c.quietDb, 2e-4) << c.velocity << " partial " << k;
            }
        }
    }

    TEST (EngineNoteOn, ClampsTheBrightenedLayerWeight)
    {
        auto e = makeEngine();
        e->p[Param::vary] = 0.0;
        e->p[Param::bright] = 1.0;
        e->noteOn (48, 1.0);

        double lv[6];
        // With bright at 1, the voice matches the lookup at w = 1.2, the clamped weight.
        PluckEngine::partial (48, 1.2, 0, lv);
        EXPECT_NEAR (20.0 * std::log10 (e->voices[0].env[0]), lv[0], 1e-9);
    }

    TEST (EngineNoteOn, StartsLowStringsSharp)
    {
        struct Case
        {
            int note;
            double velocity;
            double cents;
        };

        // 48 and 64 settle by the full 9 cents, 69 by half, and 74 and above not at all; velocity
        // 0.5 gives 9 × 0.359916^1.5 = 1.9433.
        for (const auto& c : { Case { 48, 1.0, 9.0 }, Case { 64, 1.0, 9.0 }, Case { 69, 1.0, 4.5 }, Case { 74, 1.0, 0.0 },
                               Case { 90, 1.0, 0.0 }, Case { 48, 0.5, 1.9433 } })
        {
            auto e = makeEngine();
            e->noteOn (c.note, c.velocity);
            EXPECT_NEAR (e->voices[0].cents, c.cents, 1e-4) << c.note;
        }

        auto e = makeEngine();
        e->p[Param::settle] = 0.0;
        e->noteOn (48, 1.0);
        EXPECT_EQ (e->voices[0].cents, 0.0);
    }

    TEST (EngineNoteOn, PansByStringAndWidth)
    {
        struct Case
        {
            double width;
            int note;
            double left;
            double right;
        };

        // The gains keep left² + right² = 2, for example 1.310773² + 0.530918² = 2.0; notes 48 and
        // 96 mirror each other, 72 sits in the middle, and width 0 centres every note.
        const Case cases[] = {
            { 0.6, 48, 1.310773, 0.530918 },
            { 0.6, 72, 1.0, 1.0 },
            { 0.6, 96, 0.530918, 1.310773 },
            { 1.0, 48, 1.404411, 0.166223 },
            { 1.0, 96, 0.166223, 1.404411 },
            { 0.0, 48, 1.0, 1.0 },
            { 0.0, 60, 1.0, 1.0 },
            { 0.0, 96, 1.0, 1.0 },
        };

        for (const auto& c : cases)
        {
            auto e = makeEngine();
            e->p[Param::width] = c.width;
            e->noteOn (c.note, 0.7);
            EXPECT_NEAR (e->voices[0].panL, c.left, 1e-6) << c.width << " " << c.note;
            EXPECT_NEAR (e->voices[0].panR, c.right, 1e-6) << c.width << " " << c.note;
        }
    }

    TEST (EngineNoteOn, MakesLowStringsQuieterInPluckNoise)
    {
        struct Case
        {
            int note;
            double factor;
        };

        for (const auto& c : { Case { 48, 0.251189 }, Case { 52, 0.251189 }, Case { 60, 0.436516 }, Case { 72, 1.0 }, Case { 90, 1.0 } })
        {
            auto e = makeEngine();
            e->noteOn (c.note, 0.9);
            // The ratio of the pluck noise to the voice's peak: 0.251189 up to note 52, 0.436516
            // at 60, and 1 from 72.
            EXPECT_NEAR (e->excLevel / e->voices[0].peak, c.factor, 1e-6) << c.note;
            EXPECT_EQ (e->excEnv, 1.0);
            EXPECT_EQ (e->nzEnv, 1.0);
        }

        // A second pluck before the first has decayed keeps the louder noise.
        auto e = makeEngine();
        e->noteOn (72, 1.0);
        const double loud = e->excLevel;
        e->noteOn (48, 0.1);
        EXPECT_EQ (e->excLevel, loud);
    }

    TEST (EngineNoteOn, PluckPositionChangesColourNotEnergy)
    {
        auto reference = makeEngine();
        reference->noteOn (55, 0.8);
        const double energy = sumOfSquares (reference->voices[0]);

        for (double pos : { 0.1, 0.25, 1.0 })
        {
            auto e = makeEngine();
            e->p[Param::pos] = pos;
            e->noteOn (55, 0.8);
            // Moving the comb must keep the energy to 1e-12 of the reference's.
            EXPECT_NEAR (sumOfSquares (e->voices[0]), energy, 1e-12 * energy) << pos;

            if (pos == 1.0)
            {
                // Plucked at 0.05 of the string: the fundamental falls, high partials rise.
                EXPECT_LT (e->voices[0].env[0], reference->voices[0].env[0]);
                EXPECT_GT (e->voices[0].env[2 * 15], reference->voices[0].env[2 * 15]);
            }
        }

        // Full comb depth from pos 0.25, plucked at 0.35 of the string: the comb factor of
        // partial k is (|sin(pi (k + 1) 0.35)| + 0.05) / (combAvg[k] + 0.05), up to one norm.
        auto e = makeEngine();
        e->p[Param::pos] = 0.25;
        e->noteOn (55, 0.8);
        const auto& v = e->voices[0];
        const auto& r = reference->voices[0];
        auto comb = [&] (int k)
        {
            const double c = (std::abs (std::sin (PluckEngine::kPi * (k + 1) * 0.35)) + 0.05) / (e->combAvg[k] + 0.05);
            // The comb factor is clamped to [0.03, 4] before the voice's renormalisation.
            return c < 0.03 ? 0.03 : (c > 4.0 ? 4.0 : c);
        };
        // The common renormalisation is taken from the fundamental, so the ratios of partials 1 to
        // 19 test the comb alone.
        const double norm = v.env[0] / (r.env[0] * comb (0));

        for (int k = 1; k < 20; ++k)
            EXPECT_NEAR (v.env[2 * k] / r.env[2 * k], comb (k) * norm, 1e-9) << k;
    }

    TEST (EngineNoteOn, FadesTheStringItReplucks)
    {
        auto e = makeEngine();
        e->noteOn (60, 0.8);
        e->noteOn (60, 0.8);

        const auto& first = e->voices[0];
        EXPECT_TRUE (first.active);
        // The replaced voice keeps sounding, with note -2 and its gain heading to gT = 0 at rate
        // gk, while the new pluck takes voice 1.
        EXPECT_EQ (first.note, -2);
        EXPECT_EQ (first.gT, 0.0);
        EXPECT_NEAR (first.gk, 0.0017346, 1e-7);
        EXPECT_TRUE (e->voices[1].active);
        EXPECT_EQ (e->voices[1].note, 60);

        render (*e, 512);
        EXPECT_EQ (e->nAct, 2);

        // 12 ms to fall by 1/e: below 1e-3 after about 3980 samples.
        render (*e, 4096);
        EXPECT_FALSE (e->voices[0].active);
        EXPECT_TRUE (e->voices[1].active);
    }

    struct StealCase
    {
        const char* what;
        void (*arrange) (PluckEngine&);
        int expected;
    };

    const StealCase kStealCases[] = {
        { "equal scores: the lowest index", [] (PluckEngine&) {}, 0 },
        { "the lowest gain", [] (PluckEngine& e)
          { e.voices[7].g = 0.5; },
          7 },
        { "a tie of two: the lower index", [] (PluckEngine& e)
          { e.voices[9].g = 0.5; e.voices[5].g = 0.5; },
          5 },
        { "the weakest pluck", [] (PluckEngine& e)
          { e.voices[30].peak = 0.2; },
          30 },
        { "the oldest", [] (PluckEngine& e)
          { e.voices[12].age = 3.0 * 48000.0; },
          12 },
        { "age against gain: exp(-1) < 0.4", [] (PluckEngine& e)
          { e.voices[3].g = 0.4; e.voices[20].age = 2.0 * 48000.0; },
          20 },
        { "a fading voice like any other", [] (PluckEngine& e)
          { e.voices[25].note = -2; e.voices[25].gT = 0.0; e.voices[25].g = 0.01; },
          25 },
    };

    TEST (EngineNoteOn, TakesTheQuietestVoiceWhenAllAreBusy)
    {
        for (const auto& c : kStealCases)
        {
            auto e = makeEngine();

            // All NV voices are busy; their scores are then made equal below, so that arrange
            // alone decides which voice is taken.
            for (int i = 0; i < PluckEngine::NV; ++i)
                e->noteOn (48 + i, 0.8);

            for (auto& v : e->voices)
            {
                v.g = 1.0;
                v.peak = 1.0;
                v.age = 0.0;
            }

            c.arrange (*e);
            e->noteOn (90, 0.8);
            EXPECT_EQ (e->voices[c.expected].note, 90) << c.what;
            EXPECT_EQ (voiceOf (*e, 90), c.expected) << c.what;
        }
    }

    TEST (EngineNoteOn, TakesTheLowestFreeVoice)
    {
        auto e = makeEngine();

        for (int i = 0; i < 5; ++i)
            e->noteOn (60 + i, 0.8);

        // Freeing voice 2 makes it the lowest free voice; the next note after it goes to 5, past
        // the four voices still busy.
        e->voices[2].active = false;
        e->noteOn (80, 0.8);
        EXPECT_EQ (e->voices[2].note, 80);
        e->noteOn (81, 0.8);
        EXPECT_EQ (e->voices[5].note, 81);
    }

    TEST (EngineNoteOn, LeavesOscillatorsAtOrAbove45PercentOfTheRateSilent)
    {
        for (double rate : { 48000.0, 44100.0 })
        {
            int dropped = 0;

            for (int note = 48; note <= 96; ++note)
            {
                auto e = makeEngine (rate);
                e->p[Param::vary] = 0.0;
                e->noteOn (note, 1.0);
                const auto& v = e->voices[0];
                const double f0 = 440.0 * std::pow (2.0, (note - 69) / 12.0);

                for (int k = 0; k < PluckEngine::K; ++k)
                {
                    double lv[6];
                    PluckEngine::partial (note, 1.0, k, lv);
                    const double f = f0 * (k + 1) * lv[5];
                    const bool audible = lv[0] >= -120.0;

                    // An oscillator stays at zero exactly when its partial is under -120 dB or at
                    // or above 0.45 of the rate; f uses the lookup's ratio, field 5.
                    EXPECT_EQ (v.env[2 * k] != 0.0, audible && f < 0.45 * rate) << note << " partial " << k;

                    if (v.env[2 * k + 1] != 0.0)
                    {
                        EXPECT_LT (oscillatorHz (v, 2 * k + 1, rate), 0.45 * rate) << note << " partial " << k;
                    }

                    if (audible && f >= 0.45 * rate)
                        ++dropped;
                }

                // Dropped oscillators still draw their three numbers.
                EXPECT_EQ (e->seed, xorshiftAfter (7u, 300)) << note;
            }

            // At least one audible partial must be cut at each rate, or the limit would go
            // untested.
            EXPECT_GT (dropped, 0) << rate;
        }
    }

    TEST (EngineNoteOn, StartsEachOscillatorAsADecayingSine)
    {
        auto e = makeEngine();
        e->noteOn (50, 0.9);
        const auto& v = e->voices[0];
        const double cf = std::pow (2.0, v.cents / 1200.0);
        int checked = 0;

        // Every 13th oscillator is checked, and silent ones are skipped.
        for (int o = 0; o < PluckEngine::NOSC; o += 13)
        {
            if (v.env[o] == 0.0)
                continue;

            // From y[0] = y1 and y[-1] = y2 the recursion gives A r^n sin(w n).
            const double a = v.env[o];
            // The base angular step is raised by the settled cents, the same factor the recursion
            // runs at.
            const double w = v.wB[o] * cf;
            double y1 = v.y1[o];
            double y2 = v.y2[o];

            for (int n = 1; n <= 200; ++n)
            {
                // The two-pole recursion y[n] = c y[n-1] - r2 y[n-2], which with these states
                // traces a r^n sin(w n).
                const double y = v.c[o] * y1 - v.r2[o] * y2;
                y2 = y1;
                y1 = y;
                ASSERT_NEAR (y, a * std::pow (v.rr[o], n) * std::sin (w * n), 1e-9 * a) << o << " at " << n;
            }

            // r^128 by seven squarings in long double, well within 1e-15: the C
            // library's pow is off by tens of ulps on Windows.
            long double power = v.rr[o];

            // Seven squarings give r^(2^7) = r^128.
            for (int i = 0; i < 7; ++i)
                power *= power;

            EXPECT_NEAR (v.rb[o], static_cast<double> (power), 1e-15);
            ++checked;
        }

        EXPECT_GT (checked, 5);

        double peak = 0.0;

        for (int o = 0; o < PluckEngine::NOSC; ++o)
            peak += v.env[o];

        // The peak is the plain sum of all the oscillators' amplitudes.
        EXPECT_NEAR (v.peak, peak, 1e-12 * peak);
        EXPECT_TRUE (v.held);
        EXPECT_EQ (v.g, 1.0);
        EXPECT_EQ (v.gk, 0.0);
        EXPECT_EQ (e->lastNote, 50);
    }

    TEST (EngineNoteOn, SilencesTheStringsOwnSympatheticResonators)
    {
        auto e = makeEngine();

        for (int i = 0; i < e->symN; ++i)
            e->sy1[i] = e->sy2[i] = 0.25;

        e->noteOn (60, 0.8);

        for (int i = 0; i < e->symN; ++i)
        {
            // The string's own resonators are the range symStart[note - 48] up to the next
            // string's start.
            const bool own = i >= e->symStart[60 - 48] && i < e->symStart[61 - 48];
            EXPECT_EQ (e->sy1[i], own ? 0.0 : 0.25) << i;
            EXPECT_EQ (e->sy2[i], own ? 0.0 : 0.25) << i;
        }
    }
}
