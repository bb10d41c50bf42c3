/*
 * Drives LookaheadLimiter directly and reads its internals through inside(). prepare derives a
 * look-ahead from the sample rate and sizes a window one sample longer. It sets the ceiling and
 * starts the gain at 1. process delays each channel by the look-ahead and scales it so that no
 * output exceeds the ceiling, working from per-slot target gains, their window minima and a
 * release. The tests split the input into uneven calls, so all of this state must carry across
 * calls, and each test checks the internal invariants afterwards.
 */
#include <gtest/gtest.h>

#include "ProcessorTestAccess.h"

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <vector>

using tavlo_test::inside;

namespace
{
    // The ceiling that prepare is expected to set, compared bit for bit.
    constexpr float kCeiling = 0.8912509f;

    // 512-sample blocks and two channels, so only the rate varies between tests.
    juce::dsp::ProcessSpec specAt (double sampleRate) { return { sampleRate, 512, 2 }; }

    // All four buffers must span the window and the write position must lie inside it. Every gain
    // must be in (0, 1], and reducedCount must equal the number of target gains below 1.
    void expectInvariants (const LookaheadLimiter& limiter)
    {
        const auto state = inside (limiter);
        ASSERT_EQ ((int) state.targetGain().size(), state.window());
        ASSERT_EQ ((int) state.minGain().size(), state.window());
        ASSERT_EQ ((int) state.delayL().size(), state.window());
        ASSERT_EQ ((int) state.delayR().size(), state.window());
        ASSERT_LT (state.writePos(), state.window());

        int reduced = 0;
        for (int i = 0; i < state.window(); ++i)
        {
            reduced += state.targetGain()[(size_t) i] < 1.0f ? 1 : 0;
            EXPECT_GT (state.targetGain()[(size_t) i], 0.0f);
            EXPECT_LE (state.targetGain()[(size_t) i], 1.0f);
            EXPECT_GT (state.minGain()[(size_t) i], 0.0f);
            EXPECT_LE (state.minGain()[(size_t) i], 1.0f);
        }
        EXPECT_EQ (state.reducedCount(), reduced);
    }
}

TEST (LookaheadLimiter, LookaheadFollowsTheRate)
{
    struct Case
    {
        double rate;
        int lookahead;
    };
    // The look-ahead is the rate times 1.5 ms, rounded to the nearest sample: 44100 gives 66.15,
    // so 66, and 1000 gives 1.5, so 2.
    const Case cases[] = {
        { 48000.0, 72 },
        { 44100.0, 66 },
        { 96000.0, 144 },
        { 22050.0, 33 },
        { 192000.0, 288 },
        { 8000.0, 12 },
        { 1000.0, 2 },
        // Below 1000 Hz the look-ahead is one sample; below about 333 Hz only by the lower bound.
        { 999.0, 1 },
        { 500.0, 1 },
        { 334.0, 1 },
        { 300.0, 1 },
        { 100.0, 1 },
        { 1.0, 1 },
    };

    for (const auto& c : cases)
    {
        LookaheadLimiter limiter;
        limiter.prepare (specAt (c.rate));
        EXPECT_EQ (limiter.getLookahead(), c.lookahead) << c.rate;
        EXPECT_EQ (inside (limiter).window(), c.lookahead + 1) << c.rate;
        EXPECT_EQ (inside (limiter).ceiling(), kCeiling);
        EXPECT_EQ (tavlo_test::inside (limiter).gain(), 1.0f);
        expectInvariants (limiter);
    }

    LookaheadLimiter limiter;
    limiter.prepare (specAt (48000.0));
    // This matches the 0.1 s release, which is 4800 samples at 48 kHz: about 1/4800.
    EXPECT_NEAR (inside (limiter).releaseCoeff(), 0.000208, 0.0000005);
}

TEST (LookaheadLimiter, PassesSamplesByUntilPrepared)
{
    LookaheadLimiter limiter;
    std::vector<float> left { 5.0f, -3.0f, 0.25f }, right { 2.0f, 1.0f, -7.0f };
    const auto l = left, r = right;

    // Unprepared, the limiter passes even values far above the ceiling through unchanged.
    limiter.process (left.data(), right.data(), 3);

    EXPECT_EQ (left, l);
    EXPECT_EQ (right, r);
}

TEST (LookaheadLimiter, DelaysByTheLookaheadAndLeavesTheCeilingAlone)
{
    LookaheadLimiter limiter;
    limiter.prepare (specAt (48000.0));

    std::vector<float> left (300, kCeiling), right (300, -kCeiling);
    limiter.process (left.data(), right.data(), 300);

    // The first 72 outputs are the zero-filled delay line.
    for (int i = 0; i < 72; ++i)
        ASSERT_EQ (left[(size_t) i], 0.0f) << i;
    for (int i = 72; i < 300; ++i)
    {
        // Samples exactly at the ceiling are delayed but not reduced, so no slot counts as
        // reduced.
        ASSERT_EQ (left[(size_t) i], kCeiling) << i;
        ASSERT_EQ (right[(size_t) i], -kCeiling) << i;
    }
    EXPECT_EQ (tavlo_test::inside (limiter).gain(), 1.0f);
    EXPECT_EQ (inside (limiter).reducedCount(), 0);
}

// Steady 0.5 on the left and a single 2.0 on the right: the gain falls in a straight line
// over the window and the peak leaves the delay line exactly at the ceiling.
TEST (LookaheadLimiter, RampsDownToASinglePeak)
{
    LookaheadLimiter limiter;
    limiter.prepare (specAt (48000.0));

    constexpr int kPeakAt = 200;
    constexpr int kLength = 48000 + kPeakAt;
    std::vector<float> left ((size_t) kLength, 0.5f), right ((size_t) kLength, 0.0f);
    right[kPeakAt] = 2.0f;

    // In uneven calls, so that the state has to carry across calls.
    for (int start = 0, chunk = 1; start < kLength; start += chunk, chunk = chunk * 3 % 1000 + 1)
        limiter.process (left.data() + start, right.data() + start, std::min (chunk, kLength - start));

    // t is the gain the 2.0 peak needs to reach the ceiling.
    const double t = (double) kCeiling / 2.0;

    for (int i = 72; i < kPeakAt; ++i)
        ASSERT_EQ (left[(size_t) i], 0.5f) << i;

    // From the moment the peak enters, the mean of the window minima falls linearly.
    for (int j = 0; j <= 72; ++j)
    {
        // Of the window's 73 minima, j + 1 already hold t and the rest hold 1. At j = 72 all hold
        // t, giving 0.5 × 0.8912509 / 2 ≈ 0.22281.
        const double expectedGain = ((72 - j) + (j + 1) * t) / 73.0;
        ASSERT_NEAR (left[(size_t) (kPeakAt + j)], 0.5 * expectedGain, 1e-6) << j;
    }

    EXPECT_NEAR (left[kPeakAt + 72], 0.22281, 5e-6);
    EXPECT_LE (right[kPeakAt + 72], kCeiling);
    EXPECT_GE (right[kPeakAt + 72], std::nextafter (kCeiling, 0.0f));

    // Then it recovers through the 0.1 s release, never overshooting.
    float previous = left[kPeakAt + 72];
    for (int i = kPeakAt + 73; i < kLength; ++i)
    {
        ASSERT_GE (left[(size_t) i], previous) << i;
        ASSERT_LE (left[(size_t) i], 0.5f) << i;
        previous = left[(size_t) i];
    }
    // 480 samples is 10 ms at 48 kHz.
    EXPECT_LT (left[kPeakAt + 73 + 480], 0.5f * 0.1f + 0.5f * 0.9f * 0.5f);   // about 10 ms: still far down
    EXPECT_GT (left[kLength - 1], 0.5f * 0.99f);                              // about 1 s: back

    expectInvariants (limiter);
}

TEST (LookaheadLimiter, MonoUsesItsOwnChannel)
{
    LookaheadLimiter limiter;
    limiter.prepare (specAt (48000.0));

    std::vector<float> mono (200, 0.5f);
    mono[50] = 2.0f;
    // A null right pointer makes the limiter work on the left channel alone.
    limiter.process (mono.data(), nullptr, 200);

    EXPECT_LE (mono[50 + 72], kCeiling);
    EXPECT_GE (mono[50 + 72], std::nextafter (kCeiling, 0.0f));
    // One sample before the peak leaves, 72 of the 73 minima hold t: (1 + 72t) / 73.
    EXPECT_NEAR (mono[50 + 72 - 1], 0.5 * (1.0 + 72.0 * kCeiling / 2.0) / 73.0, 1e-6);
}

TEST (LookaheadLimiter, NeverExceedsTheCeilingForFiniteInput)
{
    constexpr float kMax = std::numeric_limits<float>::max();
    std::mt19937 rng (7);
    std::uniform_real_distribution<float> unit (-1.0f, 1.0f);

    struct Signal
    {
        const char* name;
        std::function<float (int)> left, right;
    };
    // The signals reach float max, lone 1e30 spikes, denormals and sweeps over many exponents.
    const Signal signals[] = {
        { "random within 10", [&] (int)
          { return 10.0f * unit (rng); },
          [&] (int)
          {
        return 10.0f * unit (rng);
         } },
        { "random within float max", [&] (int)
          { return kMax * unit (rng); },
          [&] (int)
          {
        return kMax * unit (rng);
         } },
                 { "alternating float max", [] (int i)
                   { return i % 2 ? kMax : -kMax; },
                   [] (int i)
                   {
        return i % 2 ? -kMax : kMax;
                  } },
        { "lone spikes in silence", [] (int i)
          { return i % 997 == 0 ? 1e30f : 0.0f; },
          [] (int)
          {
        return 0.0f;
         } },
        { "one loud channel", [] (int)
          { return 0.1f; },
          [] (int i)
          {
        return i % 3 == 0 ? -kMax : 1.0f;
         } },
        { "steps up and down", [] (int i)
          { return (i / 500) % 2 ? 3e5f : 0.9f; },
          [] (int i)
          {
        return (i / 700) % 2 ? -0.95f : 0.5f;
         } },
        { "denormals and tiny values", [] (int i)
          { return std::numeric_limits<float>::denorm_min() * (float) i; },
          [] (int)
          {
        return std::numeric_limits<float>::min();
         } },
        { "random sweeps of magnitude", [&] (int i)
          { return std::ldexp (unit (rng), i % 250 - 120); },
          [&] (int i)
          {
        return std::ldexp (unit (rng), (i * 7) % 250 - 120);
         } },
        };

    for (const bool stereo : { true, false })
        for (const auto& signal : signals)
        {
            SCOPED_TRACE (testing::Message() << signal.name << (stereo ? ", stereo" : ", mono"));
            LookaheadLimiter limiter;
            limiter.prepare (specAt (44100.0));

            constexpr int kLength = 20000;
            std::vector<float> left (kLength), right (kLength);
            for (int i = 0; i < kLength; ++i)
            {
                left[(size_t) i] = signal.left (i);
                right[(size_t) i] = signal.right (i);
            }

            // Chunks run 64, 101, 138 and so on, restarting low after passing 900, so the calls
            // keep changing length.
            for (int start = 0, chunk = 64; start < kLength; start += chunk, chunk = chunk % 900 + 37)
                limiter.process (left.data() + start, stereo ? right.data() + start : nullptr,
                                 std::min (chunk, kLength - start));

            for (int i = 0; i < kLength; ++i)
            {
                ASSERT_LE (std::abs (left[(size_t) i]), kCeiling) << i;
                if (stereo)
                {
                    ASSERT_LE (std::abs (right[(size_t) i]), kCeiling) << i;
                }
            }
            expectInvariants (limiter);
        }
}

TEST (LookaheadLimiter, PrepareStartsAfresh)
{
    LookaheadLimiter limiter;
    limiter.prepare (specAt (48000.0));

    std::vector<float> loud (500, 5.0f);
    limiter.process (loud.data(), loud.data(), 500);
    ASSERT_LT (tavlo_test::inside (limiter).gain(), 1.0f);

    // Preparing again must drop the reduced gain and the loud samples still in the delay line.
    limiter.prepare (specAt (96000.0));
    EXPECT_EQ (tavlo_test::inside (limiter).gain(), 1.0f);
    EXPECT_EQ (inside (limiter).writePos(), 0);
    EXPECT_EQ (inside (limiter).reducedCount(), 0);
    expectInvariants (limiter);

    std::vector<float> quiet (200, 0.25f);
    limiter.process (quiet.data(), nullptr, 200);
    // At 96 kHz the look-ahead is 144, so 144 zeros come out before the first quiet sample, with
    // no trace of the loud input.
    for (int i = 0; i < 144; ++i)
        ASSERT_EQ (quiet[(size_t) i], 0.0f) << i;
    EXPECT_EQ (quiet[144], 0.25f);
}
