// Key release, the sustain pedal, damping and panic.
#include "engine_test_support.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace enginetest;

namespace
{
    // True when gT is 0 and gk is positive, which the render loop turns into a per-sample ramp of
    // g toward 0.
    bool damped (const PluckEngine::Voice& v)
    {
        return v.gT == 0.0 && v.gk > 0.0;
    }

    // Each row gives the damp switch, whether the pedal is down at key up and whether it is
    // released afterwards. It also gives the damped state expected after the key comes up and
    // after the pedal comes up.
    struct ReleaseCase
    {
        const char* what;
        bool dampOn;
        bool pedalDown;
        bool releasePedal;
        bool dampedAtKeyUp;
        bool dampedAtPedalUp;
    };

    const ReleaseCase kReleaseCases[] = {
        { "damp off: the string rings on", false, false, false, false, false },
        { "damp off: a pedal release damps nothing", false, true, true, false, false },
        { "damp on, pedal up: damped at key up", true, false, false, true, true },
        { "damp on, pedal down: damped when the pedal comes up", true, true, true, false, true },
        { "damp on, pedal kept down: rings on", true, true, false, false, false },
    };

    TEST (EngineRelease, DampsAsTheSwitchAndPedalSay)
    {
        for (const auto& c : kReleaseCases)
        {
            // A fresh engine for each case means the single note is read back from voices[0].
            auto e = makeEngine();
            e->p[Param::damp] = c.dampOn ? 1.0 : 0.0;
            e->sustain (c.pedalDown);
            e->noteOn (60, 0.8);
            e->noteOff (60);

            const auto& v = e->voices[0];
            EXPECT_FALSE (v.held) << c.what;
            EXPECT_EQ (damped (v), c.dampedAtKeyUp) << c.what;

            if (c.releasePedal)
                e->sustain (false);

            EXPECT_EQ (damped (v), c.dampedAtPedalUp) << c.what;
            // Damping only starts a fade; the voice stays active until rendering takes its gain
            // below the floor.
            EXPECT_TRUE (v.active) << c.what;

            if (damped (v))
            {
                // The step 1 - e^(-1/(0.06 · 48000)) is a 0.06 s time constant at 48 kHz, about
                // 3.47e-4 per sample.
                EXPECT_NEAR (v.gk, 1.0 - std::exp (-1.0 / (0.06 * 48000.0)), 1e-15) << c.what;
            }
        }
    }

    TEST (EngineRelease, LeavesAStringHeldAtPedalReleaseAlone)
    {
        auto e = makeEngine();
        e->p[Param::damp] = 1.0;
        e->sustain (true);
        e->noteOn (60, 0.8);
        // Key 64 is released under the pedal while key 60 stays down, so the pedal release must
        // damp only 64.
        e->noteOn (64, 0.8);
        e->noteOff (64);
        e->sustain (false);

        EXPECT_FALSE (damped (e->voices[0]));
        EXPECT_TRUE (e->voices[0].held);
        EXPECT_TRUE (damped (e->voices[1]));

        // With the pedal already up, releasing the key damps the voice at once.
        e->noteOff (60);
        EXPECT_TRUE (damped (e->voices[0]));
    }

    TEST (EngineRelease, IgnoresReleasesThatFindNoHeldString)
    {
        auto e = makeEngine();
        e->p[Param::damp] = 1.0;
        e->noteOn (60, 0.8);
        // Neither note was ever played, so both releases must leave voice 0 held and undamped.
        e->noteOff (61);
        e->noteOff (30);
        EXPECT_TRUE (e->voices[0].held);
        EXPECT_FALSE (damped (e->voices[0]));

        // Released under the pedal, then released again: the second finds no held string.
        e->sustain (true);
        e->noteOff (60);
        e->voices[0].gT = 0.5;   // a marker: a second damp would reset it to 0
        e->noteOff (60);
        EXPECT_EQ (e->voices[0].gT, 0.5);
    }

    TEST (EngineRelease, DoesNotReachAStringFadingBeforeARepluck)
    {
        auto e = makeEngine();
        e->p[Param::damp] = 1.0;
        e->sustain (true);
        e->noteOn (60, 0.8);
        e->noteOff (60);
        e->noteOn (60, 0.8);   // voice 0 fades over 12 ms as note -2

        // The re-pluck fade's step is recorded, so the test can check that neither the key release
        // nor the pedal release changes it.
        const double fade = e->voices[0].gk;
        e->noteOff (60);   // reaches the new voice only
        e->sustain (false);

        EXPECT_EQ (e->voices[0].note, -2);
        EXPECT_EQ (e->voices[0].gk, fade);
        EXPECT_FALSE (e->voices[1].held);
        EXPECT_TRUE (damped (e->voices[1]));
        // The released new voice gets the release fade, whose step differs from the re-pluck fade.
        EXPECT_NE (e->voices[1].gk, fade);
    }

    TEST (EngineRelease, PanicSilencesAtOnceAndKeepsThePedal)
    {
        auto e = makeEngine();
        // Five notes under the pedal with sympathetic gain 2, rendered in 300-sample calls, leave
        // voices, resonators and the exciter all holding state.
        e->p[Param::symp] = 2.0;
        e->sustain (true);

        for (int note : { 48, 60, 67, 72, 84 })
            e->noteOn (note, 1.0);

        render (*e, 3000, 300);
        // excLp and the seed are recorded because panic must stop the sound without touching
        // either of them.
        const double lp = e->excLp;
        const uint32_t seed = e->seed;

        e->panic();

        for (const auto& v : e->voices)
            EXPECT_FALSE (v.active);

        EXPECT_TRUE (e->pedal);
        // held survives panic, since voice 0's key was never released.
        EXPECT_TRUE (e->voices[0].held);
        EXPECT_EQ (e->excLp, lp);
        EXPECT_EQ (e->seed, seed);

        // Three calls at each of the sizes 1, 512 and 4096 must give exact zeros in both channels,
        // so nothing that panic leaves in place reaches the output.
        for (int block : { 1, 512, 4096 })
        {
            const auto out = render (*e, 3 * block, block);

            for (size_t i = 0; i < out.left.size(); ++i)
            {
                ASSERT_EQ (out.left[i], 0.0f) << block << " " << i;
                ASSERT_EQ (out.right[i], 0.0f) << block << " " << i;
            }
        }

        EXPECT_EQ (e->nAct, 0);
        // The unchanged seed shows that the exciter stayed asleep through every call after panic.
        EXPECT_EQ (e->seed, seed);

        // A new note after panic must sound, so the engine stays playable.
        e->noteOn (60, 1.0);
        const auto out = render (*e, 512);
        EXPECT_NE (out.left[100], 0.0f);
    }
}
