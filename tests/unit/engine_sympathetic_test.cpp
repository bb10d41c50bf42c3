// The sympathetic string bank: its size and layout, levels and ring times, the
// rebuild key, drive only from other strings, the frozen state at "symp" 0, and a
// rebuild that does not allocate.
#include "engine_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace enginetest;

namespace
{
    // A note's resonators run from symStart[note - 48] up to, but not including, the next note's
    // start; note must be 48 to 96, since symStart[49] closes the last range.
    bool ownResonator (const PluckEngine& e, int note, int i)
    {
        return i >= e.symStart[note - 48] && i < e.symStart[note - 47];
    }

    // Zero exactly when both states of resonator i are zero, that is, at rest.
    double stateSize (const PluckEngine& e, int i)
    {
        return std::abs (e.sy1[i]) + std::abs (e.sy2[i]);
    }

    // The bank size depends on neither rate nor tuning; symStart[49] must equal symN, the
    // coefficient and drive arrays must match it, and symTuneA must record the tuning the bank was
    // built for.
    TEST (EngineSympathetic, Holds146ResonatorsAtEveryUsualRateAndTuning)
    {
        for (double rate : { 44100.0, 48000.0, 96000.0 })
        {
            for (double tune : { 415.0, 440.0, 466.0 })
            {
                auto e = makeEngine (rate);
                e->p[Param::tuneA] = tune;
                e->buildSymp();
                EXPECT_EQ (e->symN, 146) << rate << " " << tune;
                EXPECT_EQ (e->symStart[49], e->symN);
                EXPECT_EQ (e->sc.size(), 146u);
                EXPECT_EQ (e->sOn.size(), 146u);
                EXPECT_EQ (e->symTuneA, tune);
            }
        }
    }

    TEST (EngineSympathetic, LaysOutFourResonatorsBelowNote72AndTwoFromIt)
    {
        auto e = makeEngine();

        // Notes 48 to 71 take four resonators each, so note 72 starts at 96 by either formula.
        for (int note = 48; note <= 72; ++note)
            EXPECT_EQ (e->symStart[note - 48], 4 * (note - 48)) << note;

        // Notes 72 to 96 take two each: 96 + 2 × 25 = 146.
        for (int note = 72; note <= 96; ++note)
            EXPECT_EQ (e->symStart[note - 48], 96 + 2 * (note - 72)) << note;

        EXPECT_EQ (e->symStart[49], 146);

        for (int note = 48; note <= 96; ++note)
        {
            const int first = e->symStart[note - 48];
            double gl = 0.0;
            double gr = 0.0;
            // Width is set before the note so the voice's pan is derived from it; panic clears the
            // voice before the next note.
            e->p[Param::width] = 0.6;
            e->noteOn (note, 0.5);   // a voice gets the pan its string's resonators have
            gl = e->voices[voiceOf (*e, note)].panL;
            gr = e->voices[voiceOf (*e, note)].panR;
            e->panic();

            for (int i = first; i < e->symStart[note - 47]; ++i)
            {
                EXPECT_EQ (e->symList[i].gainL, gl) << note;
                EXPECT_EQ (e->symList[i].gainR, gr) << note;
            }

            // The string's first partial is its own reference; none is louder.
            EXPECT_EQ (e->symList[first].level, 1.0) << note;

            for (int i = first; i < e->symStart[note - 47]; ++i)
                EXPECT_LE (e->symList[i].level, 1.0) << note;

            double lv[6];
            // The first resonator sits at the note's pitch at A = 440 times lv[5]; for note 69
            // that is 440 × lv[5] Hz.
            PluckEngine::partial (note, 1.0, 0, lv);
            EXPECT_NEAR (e->symList[first].freqHz, 440.0 * std::pow (2.0, (note - 69) / 12.0) * lv[5], 1e-9) << note;
            // Its ring time is lv[1], or the larger of lv[1] and lv[3] when lv[2] is above -130.
            EXPECT_EQ (e->symList[first].t60, std::max (lv[1], lv[2] > -130.0 ? lv[3] : 0.0)) << note;
        }
    }

    TEST (EngineSympathetic, SetsEachResonatorToRingAtItsLevel)
    {
        auto e = makeEngine();

        // Every seventh resonator is checked.
        for (int i = 0; i < e->symN; i += 7)
        {
            const auto& s = e->symList[i];
            // Angular frequency per sample at 48 kHz.
            const double w = 2.0 * PluckEngine::kPi * s.freqHz / 48000.0;
            // After t60 × 48000 samples the radius has decayed by e^-6.9, about 0.001, so 60 dB.
            const double r = std::exp (-6.9 / (s.t60 * 48000.0));
            // Two-pole coefficients: sc is 2r cos w and sr2 is r squared.
            EXPECT_NEAR (e->sc[i], 2.0 * r * std::cos (w), 1e-15);
            EXPECT_NEAR (e->sr2[i], r * r, 1e-15);

            // The inverse of the resonator's gain at its own frequency, times 0.075 level.
            const double peakGain = 1.0 / ((1.0 - r) * std::sqrt (1.0 - 2.0 * r * std::cos (2.0 * w) + r * r));
            EXPECT_NEAR (e->sg[i] * peakGain, PluckEngine::SYMP_G * s.level, 1e-12);
        }
    }

    TEST (EngineSympathetic, TreatsRingTimesBelowFiftyMillisecondsAsFifty)
    {
        auto e = makeEngine();
        // Ring times shrink with decay; at 0.01 some fall under 0.05 s.
        e->p[Param::decay] = 0.01;   // below the parameter's range, to reach the floor
        e->buildSymp();
        int floored = 0;

        for (int i = 0; i < e->symN; ++i)
        {
            const double t = std::max (e->symList[i].t60, 0.05);
            // sr2 is built from the ring time clamped up to 0.05 s.
            EXPECT_NEAR (e->sr2[i], std::pow (std::exp (-6.9 / (t * 48000.0)), 2.0), 1e-15) << i;
            floored += e->symList[i].t60 < 0.05 ? 1 : 0;
        }

        // Proves the floor was actually reached, not just allowed.
        EXPECT_GT (floored, 0);
    }

    TEST (EngineSympathetic, RebuildsWhenTuningRingTimeOrWidthChanges)
    {
        struct Case
        {
            int param;
            double value;
        };

        // Each case changes one value of the rebuild key after the bank has been driven by note
        // 60.
        for (const auto& c : { Case { Param::tuneA, 430.0 }, Case { Param::decay, 1.5 }, Case { Param::width, 1.0 },
                               Case { Param::width, std::numeric_limits<double>::quiet_NaN() } })
        {
            auto e = makeEngine();
            e->p[Param::symp] = 1.0;
            e->noteOn (60, 1.0);
            render (*e, 4096);

            int ringing = 0;

            for (int i = 0; i < e->symN; ++i)
                ringing += stateSize (*e, i) > 0.0 ? 1 : 0;

            ASSERT_GT (ringing, 0);
            const double oldL = e->sL[0];
            e->p[c.param] = c.value;
            float l, r;
            // A call of zero samples is enough to rebuild the bank.
            e->process (&l, &r, 0);

            // Every build starts the bank from rest.
            for (int i = 0; i < e->symN; ++i)
                EXPECT_EQ (stateSize (*e, i), 0.0) << c.param;

            // Only a real change of width is checked on sL; oldL was read before the change.
            if (c.param == Param::width && c.value == 1.0)
            {
                EXPECT_NE (e->sL[0], oldL);
            }
        }

        // An unchanged key builds nothing: the states carry on.
        auto e = makeEngine();
        e->p[Param::symp] = 1.0;
        e->noteOn (60, 1.0);
        render (*e, 4096);
        // First resonator of note 72, which note 60 drives.
        const double before = e->sy1[e->symStart[72 - 48]];
        float l, r;
        e->process (&l, &r, 0);
        EXPECT_EQ (e->sy1[e->symStart[72 - 48]], before);
        // Nonzero, so the unchanged value above shows the state carried on rather than being reset
        // to rest.
        EXPECT_NE (before, 0.0);
    }

    TEST (EngineSympathetic, RebuildsWithoutAllocating)
    {
        auto e = makeEngine();
        // Buffer addresses of all nine bank arrays, compared after the rebuilds.
        const void* data[] = { e->sc.data(), e->sr2.data(), e->sg.data(), e->sy1.data(), e->sy2.data(),
                               e->sL.data(), e->sR.data(), e->sOn.data(), e->symList.data() };
        // Room for 512 entries, well above the 146 in use.
        EXPECT_GE (e->symList.capacity(), 512u);

        // Eighteen rebuilds, tuning 415 to 466 in steps of 3, with width swept from 0 to 1
        // alongside.
        for (double tune = 415.0; tune <= 466.0; tune += 3.0)
        {
            e->p[Param::tuneA] = tune;
            e->p[Param::width] = (tune - 415.0) / 51.0;
            render (*e, 64, 64);
        }

        const void* after[] = { e->sc.data(), e->sr2.data(), e->sg.data(), e->sy1.data(), e->sy2.data(),
                                e->sL.data(), e->sR.data(), e->sOn.data(), e->symList.data() };

        for (int i = 0; i < 9; ++i)
            EXPECT_EQ (after[i], data[i]) << i;
    }

    TEST (EngineSympathetic, DrivesAllStringsButTheSoundingOnes)
    {
        auto e = makeEngine();
        e->p[Param::symp] = 1.0;
        e->noteOn (60, 1.0);
        render (*e, 4800);

        int driven = 0;

        for (int i = 0; i < e->symN; ++i)
        {
            // sOn is 0 for the four resonators of the sounding note 60 and 1 for every other.
            EXPECT_EQ (e->sOn[i], ownResonator (*e, 60, i) ? 0.0 : 1.0) << i;

            if (ownResonator (*e, 60, i))
                EXPECT_EQ (stateSize (*e, i), 0.0) << i;
            else
                driven += stateSize (*e, i) > 0.0 ? 1 : 0;
        }

        // All 142 other resonators pick up some drive.
        EXPECT_EQ (driven, e->symN - 4);

        // The octave above rings far louder than a string that shares no partial.
        const double octave = std::abs (e->sy1[e->symStart[72 - 48]]) + std::abs (e->sy2[e->symStart[72 - 48]]);
        const double tritone = std::abs (e->sy1[e->symStart[66 - 48]]) + std::abs (e->sy2[e->symStart[66 - 48]]);
        // Note 72 shares note 60's partials; note 66 is a tritone away.
        EXPECT_GT (octave, 10.0 * tritone);

        // A fading voice carries note -2 and blocks nothing.
        e->noteOn (60, 1.0);
        // With voice 1 switched off, note 60's own resonators are driven again.
        e->voices[1].active = false;
        render (*e, 64, 64);
        EXPECT_EQ (e->sOn[e->symStart[60 - 48]], 1.0);
    }

    TEST (EngineSympathetic, FreezesAtZeroAndContinuesWhenRaised)
    {
        auto e = makeEngine();
        e->p[Param::symp] = 1.0;
        e->noteOn (60, 1.0);
        render (*e, 4800);
        e->p[Param::symp] = 0.0;
        // Exact copies of both state arrays.
        const std::vector<double> frozen1 = e->sy1;
        const std::vector<double> frozen2 = e->sy2;

        render (*e, 4800);
        // At symp 0 the states do not move at all over 4800 samples.
        EXPECT_EQ (e->sy1, frozen1);
        EXPECT_EQ (e->sy2, frozen2);

        e->p[Param::symp] = 1.0;
        render (*e, 1);
        const int q = e->symStart[72 - 48];
        // One step after raising symp, the old sy1 moves into sy2 and sy1 takes a new value.
        EXPECT_EQ (e->sy2[q], frozen1[q]);
        EXPECT_NE (e->sy1[q], frozen1[q]);
    }

    TEST (EngineSympathetic, AddsNothingAtZero)
    {
        auto with = makeEngine();
        auto without = makeEngine();
        with->p[Param::symp] = 1.0;
        with->noteOn (60, 1.0);
        without->noteOn (60, 1.0);
        render (*with, 4800);
        render (*without, 4800);
        with->p[Param::symp] = 0.0;
        // With symp at 0, the output matches, sample for sample, an engine whose bank never rang.
        EXPECT_EQ (render (*with, 2048).left, render (*without, 2048).left);
    }

    TEST (EngineSympathetic, RingsOutWithoutDriveUntilNearlySilent)
    {
        auto e = makeEngine();
        // A stronger bank, so the resonator checked below clearly rings.
        e->p[Param::symp] = 2.0;
        e->noteOn (60, 1.0);
        render (*e, 4800);

        // Silence the voices alone: the drive stops, the bank rings on.
        for (auto& v : e->voices)
            v.active = false;

        const int q = e->symStart[72 - 48];
        const double before = stateSize (*e, q);
        ASSERT_GT (before, 1e-6);
        const auto out = render (*e, 2400);
        EXPECT_GT (stateSize (*e, q), 0.0);
        // It may rise for a while, but stays within 1.5 times its level when the drive stopped.
        EXPECT_LT (stateSize (*e, q), before * 1.5);

        float peak = 0.0f;

        for (float x : out.left)
            peak = std::max (peak, std::abs (x));

        // The bank alone still reaches the output.
        EXPECT_GT (peak, 0.0f);

        // Long after, every state has fallen below 1e-8 and is set to rest.
        render (*e, 48000 * 60, 4096);

        // Sixty seconds in blocks of 4096 bring every resonator back to exact rest.
        for (int i = 0; i < e->symN; ++i)
            EXPECT_EQ (stateSize (*e, i), 0.0) << i;
    }
}
