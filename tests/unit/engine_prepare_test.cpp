// Preparation: parameter defaults, the generator's start, the pluck-position comb
// reference, the soundboard coefficients, and a full reset of whatever was playing.
#include "engine_test_support.h"

#include <gtest/gtest.h>

using namespace enginetest;

namespace
{
    TEST (EnginePrepare, RestoresTheParameterDefaults)
    {
        auto e = makeEngine();

        // Every parameter gets a value that none of the defaults has, so any parameter that
        // prepare fails to reset is caught.
        for (int i = 0; i < PluckEngine::kNumParams; ++i)
            e->p[i] = -5.0;

        e->prepare (44100.0);

        // The loop reads expected[i] for every index below kNumParams, so this list must have one
        // entry per parameter, in index order.
        const double expected[] = { 0.5, 0.22, 1, 1, 1, 0, 0.6, 0, 1, 0.3, 1, 0, 440, 0.7, 0.3, 0.4 };

        for (int i = 0; i < PluckEngine::kNumParams; ++i)
            EXPECT_EQ (e->p[i], expected[i]) << kParameterSpecs[i].id;

        EXPECT_EQ (e->sr, 44100.0);
    }

    TEST (EnginePrepare, StartsTheGeneratorFromSeven)
    {
        auto e = makeEngine();
        // Playing a note first makes sure the sequence below starts from prepare's seed and not
        // from any state the note left.
        e->noteOn (60, 0.8);
        e->prepare (96000.0);

        const uint32_t states[] = { 1892583u, 470389255u, 3882205507u, 3069989445u };
        const double values[] = { 0.00044065, 0.10952103, 0.90389641, 0.71478762 };

        // Each rnd call advances seed and returns a value. Four states and values in a row are
        // pinned, so any change to the generator's arithmetic or its start fails here.
        for (int i = 0; i < 4; ++i)
        {
            // The values are given to eight decimals, hence the 5e-9 tolerance, while the states
            // are compared exactly.
            EXPECT_NEAR (e->rnd(), values[i], 5e-9);
            EXPECT_EQ (e->seed, states[i]);
        }
    }

    TEST (EnginePrepare, ComputesTheCombReference)
    {
        auto e = makeEngine();
        EXPECT_NEAR (e->combAvg[0], 0.934715, 1e-6);
        EXPECT_NEAR (e->combAvg[1], 0.548010, 1e-6);
        EXPECT_NEAR (e->combAvg[2], 0.559028, 1e-6);
        EXPECT_NEAR (e->combAvg[9], 0.619815, 1e-6);
        // Index 99 is pinned to an exact fraction within 1e-12; the lower indices are pinned only
        // to six decimals.
        EXPECT_NEAR (e->combAvg[99], 20.0 / 41.0, 1e-12);
    }

    TEST (EnginePrepare, ComputesTheSoundboardCoefficients)
    {
        auto e = makeEngine();
        // bc and br2 are checked for the first and the last of modes 0 to 9, each within 1e-8.
        EXPECT_NEAR (e->bc[0], 1.99878279, 1e-8);
        EXPECT_NEAR (e->br2[0], 0.99904213, 1e-8);
        EXPECT_NEAR (e->bc[9], 1.98296267, 1e-8);
        EXPECT_NEAR (e->br2[9], 0.99942517, 1e-8);
    }

    TEST (EnginePrepare, SilencesEverythingAtOnce)
    {
        auto e = makeEngine();
        // Sympathetic gain, the pedal and twelve notes leave voices, the pedal, the resonators and
        // the soundboard all holding state. The assertion below confirms that something was
        // playing before prepare.
        e->p[Param::symp] = 1.0;
        e->sustain (true);

        for (int note = 48; note < 60; ++note)
            e->noteOn (note, 1.0);

        render (*e, 2048);
        ASSERT_GT (e->nAct, 0);

        // Preparing at a different rate from the one used for playing must still clear everything.
        e->prepare (48000.0);

        for (const auto& v : e->voices)
        {
            EXPECT_FALSE (v.active);
            EXPECT_EQ (v.note, -1);
            EXPECT_EQ (v.env[0], 0.0);
        }

        EXPECT_EQ (e->lastNote, -1);
        EXPECT_FALSE (e->pedal);
        EXPECT_EQ (e->excEnv, 0.0);
        EXPECT_EQ (e->bs1[0], 0.0);
        EXPECT_EQ (e->nAct, 0);
        // The generator is back at 7, as StartsTheGeneratorFromSeven expects after any prepare.
        EXPECT_EQ (e->seed, 7u);

        // With no new note, every rendered sample must be exactly zero, so no leftover resonator,
        // soundboard or exciter state can reach the output.
        const auto out = render (*e, 1024);

        for (size_t i = 0; i < out.left.size(); ++i)
            ASSERT_EQ (out.left[i], 0.0f) << i;
    }
}
