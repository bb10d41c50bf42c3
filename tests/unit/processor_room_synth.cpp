/*
 * Checks the room impulse synthesis on its own: the response length and decay time for a given
 * size and sample rate, the first states of its seeded random generator, and the shape of the
 * stereo response it builds. The same size and rate must give byte-identical buffers. Selected
 * samples are pinned to exact float values, so any change to the draw order or the arithmetic is
 * caught.
 */
#include <gtest/gtest.h>

#include "processor/RoomImpulseSynth.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace
{
    // 0.4f widened to double is slightly above 0.4, which is why the decay time below ends in
    // 0.8160000124 rather than 0.816.
    const double kDefaultSize = (double) 0.4f;   // the "size" default as the parameter holds it

    // Sum of squares over the whole channel, accumulated in double.
    double energy (const juce::AudioBuffer<float>& buffer, int channel)
    {
        double sum = 0.0;
        const float* data = buffer.getReadPointer (channel);
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            sum += (double) data[i] * (double) data[i];
        return sum;
    }
}

// Each case pairs a size and rate with an exact sample count; the decay checks cover both ends of
// the size range and the default.
TEST (RoomImpulseLength, FollowsSizeAndRate)
{
    struct Case
    {
        double size;
        double rate;
        int length;
    };
    const Case cases[] = {
        { kDefaultSize, 48000.0, 49401 },
        { 1.0, 48000.0, 175199 },   // the product lands just below 175,200
        { 1.0, 44100.0, 160964 },
        { 1.0, 96000.0, 350399 },
        { 0.0, 48000.0, 25440 },
        { 0.0, 44100.0, 23373 },
    };

    // Lengths are compared exactly, so a one-sample change in how size times rate is rounded fails
    // here.
    for (const auto& c : cases)
        EXPECT_EQ (RoomImpulse::length (c.size, c.rate), c.length) << "size " << c.size << " at " << c.rate;

    EXPECT_NEAR (RoomImpulse::decayTime (kDefaultSize), 0.8160000124, 1e-10);
    EXPECT_DOUBLE_EQ (RoomImpulse::decayTime (0.0), 0.4);
    EXPECT_DOUBLE_EQ (RoomImpulse::decayTime (1.0), 3.0);
}

TEST (RoomImpulseRandom, FirstStatesAfterSeeding)
{
    RoomImpulse::Random random;
    const uint32_t states[] = { 1178692198u, 1109130893u, 2601258632u, 1428021319u };
    const double draws[] = { 0.2744357, 0.2582397, 0.6056527, 0.3324871 };

    for (int i = 0; i < 4; ++i)
    {
        // The state has already advanced when next() returns, and the draw is that new state
        // divided by 2^32, so it lies in [0, 1).
        const double u = random.next();
        EXPECT_EQ (random.state, states[i]);
        EXPECT_NEAR (u, draws[i], 5e-8);
        EXPECT_EQ (u, (double) states[i] / 4294967296.0);
    }
}

TEST (RoomImpulseSynth, ShapeOfTheResponse)
{
    struct Case
    {
        double size;
        double rate;
    };
    const Case cases[] = { { kDefaultSize, 48000.0 }, { 0.0, 8000.0 }, { 1.0, 44100.0 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "size " << c.size << " at " << c.rate);
        const auto response = synthesiseRoomImpulse (c.size, c.rate);

        ASSERT_EQ (response.getNumChannels(), 2);
        ASSERT_EQ (response.getNumSamples(), RoomImpulse::length (c.size, c.rate));

        bool differ = false;
        for (int i = 0; i < response.getNumSamples() && ! differ; ++i)
            differ = response.getSample (0, i) != response.getSample (1, i);
        EXPECT_TRUE (differ);

        for (int channel = 0; channel < 2; ++channel)
        {
            // The onset is silent and no reflection comes before 4 ms.
            EXPECT_EQ (response.getSample (channel, 0), 0.0f);
            // Each channel's total energy must be 1, within 1e-5.
            EXPECT_NEAR (energy (response, channel), 1.0, 1e-5);

            for (int i = 0; i < response.getNumSamples(); ++i)
                ASSERT_TRUE (std::isfinite (response.getSample (channel, i)));
        }
    }
}

TEST (RoomImpulseSynth, RebuildsAreIdentical)
{
    // Two builds with the same arguments must agree byte for byte, so no state carries over from
    // one build to the next.
    const auto a = synthesiseRoomImpulse (kDefaultSize, 48000.0);
    const auto b = synthesiseRoomImpulse (kDefaultSize, 48000.0);

    ASSERT_EQ (a.getNumSamples(), b.getNumSamples());
    for (int channel = 0; channel < 2; ++channel)
        EXPECT_EQ (std::memcmp (a.getReadPointer (channel), b.getReadPointer (channel),
                                sizeof (float) * (size_t) a.getNumSamples()),
                   0);
}

// Values from an independent model of the same recipe (same draw order,
// channel 0 before channel 1, single-precision reflection sums). Any change in the order
// of draws or of the arithmetic moves them.
TEST (RoomImpulseSynth, MatchesReferenceSamples)
{
    struct Sample
    {
        int channel;
        int index;
        float value;
    };
    struct Case
    {
        double size;
        double rate;
        std::vector<Sample> samples;
    };

    // Each listed sample is compared with EXPECT_EQ on floats, so a difference of a single bit
    // fails.
    const Case cases[] = {
        { kDefaultSize, 48000.0, { { 0, 1, -4.07089101e-05f }, { 0, 2, 4.93321386e-06f }, { 0, 100, 0.0040552849f }, { 0, 1000, 0.00327058556f }, { 0, 738, 0.0551326424f }, { 0, 24700, -6.7640256e-05f }, { 0, 49400, 2.13800467e-06f }, { 1, 1, 2.86305822e-05f }, { 1, 100, 0.00706463214f }, { 1, 1000, -0.0276972894f }, { 1, 1395, 0.0180440731f }, { 1, 24700, 0.000382923841f }, { 1, 49400, -2.29079046e-06f } } },
        { 1.0, 8000.0, { { 0, 1, -0.000216551649f }, { 0, 392, 0.0486601926f }, { 0, 14599, 0.000537726388f }, { 0, 29198, 3.7318423e-06f }, { 1, 71, -0.0348650627f }, { 1, 392, -0.00724827917f }, { 1, 14599, -0.000549027813f } } },
        // Two reflections of channel 0 land on sample 232 and add up.
        { 0.0, 22050.0, { { 0, 112, 0.0840310752f }, { 0, 232, 0.0480336994f }, { 0, 11685, 7.23803737e-07f }, { 1, 257, 0.018378906f }, { 1, 1000, -0.00764448242f }, { 1, 11685, 2.91686979e-06f } } },
    };

    for (const auto& c : cases)
    {
        const auto response = synthesiseRoomImpulse (c.size, c.rate);

        for (const auto& s : c.samples)
            EXPECT_EQ (response.getSample (s.channel, s.index), s.value)
                << "size " << c.size << " at " << c.rate << ", channel " << s.channel << " sample " << s.index;
    }
}
