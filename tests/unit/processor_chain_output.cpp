/*
 * Tests for the output stage, OutputChain, driven both on its own and through TavloProcessor with
 * the helpers from ProcessorTestSupport. Preparing sets the latency from the limiter's lookahead,
 * sizes the room buffer and builds the body equaliser, and it starts the dry and wet gain glides.
 * The tests then check how those glides move and how reset affects them. A room response goes in
 * through publishRoomImpulse, is taken up by the chain's next processed block and is installed
 * later by the convolution, so several tests poll with short sleeps and a ten-second deadline
 * while still feeding blocks. Peaks are checked against one ceiling throughout.
 */
#include <gtest/gtest.h>

#include "ProcessorTestSupport.h"
#include "processor/BodyEq.h"
#include "processor/RoomImpulseSynth.h"

#include <chrono>
#include <cmath>
#include <thread>

using namespace tavlo_test;

namespace
{
    // Upper bound for every output peak measured here, whether through a whole processor or a bare
    // chain.
    constexpr float kCeiling = 0.8912509f;

    // Loud material: a handful of strings plucked hard across the range.
    juce::MidiBuffer chord (int spacing = 0)
    {
        juce::MidiBuffer midi;
        int at = 0;
        // With the default spacing of 0, all ten notes start at sample 0. Otherwise note k starts
        // at k * spacing, so chord (37) ends at sample 333, inside a 480-sample block.
        for (int note : { 48, 55, 60, 64, 67, 72, 79, 84, 91, 96 })
        {
            midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 127), at);
            at += spacing;
        }
        return midi;
    }

    // The caller must set allFinite to true beforehand, because the flag is only ever cleared. A
    // NaN sample never raises the peak: std::abs gives NaN, and std::max (peak, NaN) keeps peak
    // because the comparison is false. Only the flag records it.
    float maxMagnitude (const juce::AudioBuffer<float>& buffer, bool& allFinite)
    {
        float peak = 0.0f;
        for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
            {
                const float x = buffer.getSample (channel, i);
                allFinite = allFinite && std::isfinite (x);
                peak = std::max (peak, std::abs (x));
            }
        return peak;
    }

    // Channel count is always OutputChain::kChannels. Only the rate and the announced maximum
    // block size vary.
    juce::dsp::ProcessSpec specAt (double sampleRate, int blockSize = 512)
    {
        return { sampleRate, (juce::uint32) blockSize, (juce::uint32) OutputChain::kChannels };
    }

    // A block of silence through the chain, at the default room amount unless told.
    void process (OutputChain& chain, juce::AudioBuffer<float>& buffer)
    {
        juce::dsp::AudioBlock<float> block (buffer);
        chain.process (juce::dsp::ProcessContextReplacing<float> (block));
    }

    // The room amount is set before processing, so even a 0-sample call moves the gain targets.
    void runSilence (OutputChain& chain, int numSamples, float wet = 0.3f)
    {
        juce::AudioBuffer<float> buffer (OutputChain::kChannels, numSamples);
        buffer.clear();
        chain.setWet (wet);
        process (chain, buffer);
    }
}

TEST (OutputChainPrepare, ReportsTheLimiterLookaheadAsLatency)
{
    struct Case
    {
        double rate;
        int latency;
    };
    // Latency is the rounded value of 1.5 ms of samples, for example 48000 * 0.0015 = 72 and 44100
    // * 0.0015 = 66.15, which becomes 66. The same processor is re-prepared for each rate in turn.
    const Case cases[] = { { 48000.0, 72 }, { 44100.0, 66 }, { 96000.0, 144 }, { 22050.0, 33 } };

    TavloProcessor processor;
    for (const auto& c : cases)
    {
        processor.prepareToPlay (c.rate, 512);
        EXPECT_EQ (processor.getLatencySamples(), c.latency) << c.rate;
        // The limiter's window holds one sample more than the reported latency.
        EXPECT_EQ (inside (processor).chain().limiter().window(), c.latency + 1) << c.rate;
        EXPECT_EQ (inside (processor).preparedSampleRate(), c.rate);
    }
}

TEST (OutputChainPrepare, EveryRateFrom8To192kHzPreparesAndPlays)
{
    for (const double rate : { 8000.0, 11025.0, 16000.0, 22050.0, 32000.0, 44100.0, 48000.0,
                               88200.0, 96000.0, 176400.0, 192000.0 })
    {
        SCOPED_TRACE (testing::Message() << rate);
        TavloProcessor processor;
        processor.prepareToPlay (rate, 256);

        // std::max with 1 keeps at least one sample of latency. At 8000 Hz this is lround (12.0) =
        // 12.
        EXPECT_EQ (processor.getLatencySamples(), (int) std::max (1L, std::lround (0.0015 * rate)));
        EXPECT_EQ (inside (processor).chain().roomBuffer().getNumChannels(), 2);
        EXPECT_EQ (inside (processor).chain().roomBuffer().getNumSamples(), 256);
        // Preparing leaves the room slot pending, so the first block hands it on.
        EXPECT_TRUE (inside (processor).chain().roomSlot().isPending());

        auto midi = chord();
        bool finite = true;
        float peak = maxMagnitude (runBlock (processor, 256, midi), finite);
        // The chord plays in the first block, then eight more blocks of 256 samples run with no
        // MIDI so that the tail is measured as well.
        for (int block = 0; block < 8; ++block)
            peak = std::max (peak, maxMagnitude (runBlock (processor, 256), finite));

        EXPECT_TRUE (finite);
        EXPECT_LE (peak, kCeiling);
        EXPECT_GT (peak, 0.0f);
    }
}

TEST (OutputChainPrepare, BlockSizeBelowOneIsTakenAsOne)
{
    TavloProcessor processor;
    // A maximum block size of 0 is clamped to 1, which the 1-sample room buffer shows.
    processor.prepareToPlay (48000.0, 0);

    EXPECT_EQ (inside (processor).chain().roomBuffer().getNumSamples(), 1);

    // Longer host blocks than announced still pass (the buffer grows, the room runs in slices).
    auto midi = chord();
    bool finite = true;
    // A 700-sample block is 700 times what was announced.
    EXPECT_LE (maxMagnitude (runBlock (processor, 700, midi), finite), kCeiling);
    EXPECT_TRUE (finite);
}

TEST (OutputChainPrepare, PrepareAsksForAFullParameterCopy)
{
    auto processor = makeProcessor();
    runBlock (*processor, 64);

    for (const double value : inside (*processor).lastApplied())
        ASSERT_FALSE (std::isnan (value));

    // Preparing marks every entry of lastApplied as NaN, which the test name reads as a request
    // for a full parameter copy.
    processor->prepareToPlay (44100.0, 128);

    for (const double value : inside (*processor).lastApplied())
        EXPECT_TRUE (std::isnan (value));
}

TEST (OutputChainPrepare, BodyEqualiserIsABroadCutAt198Hz)
{
    const double rate = 48000.0;
    const auto a = makeBodyEqCoefficients (rate);
    const auto b = makeBodyEqCoefficients (rate);
    // This is the reference the body equaliser must match exactly: a peak filter at 198 Hz with Q
    // 0.33 and a gain of -9.5 dB.
    const auto juceOwn = juce::dsp::IIR::Coefficients<float>::makePeakFilter (
        rate, 198.0f, 0.33f, (float) std::pow (10.0, -9.5 / 20.0));

    // Two calls must return separate coefficient objects, not one shared object.
    EXPECT_NE (a.get(), b.get());
    ASSERT_EQ (a->coefficients.size(), juceOwn->coefficients.size());
    for (int i = 0; i < a->coefficients.size(); ++i)
        EXPECT_EQ (a->coefficients[i], juceOwn->coefficients[i]) << i;

    // At the centre frequency the gain is 10^(-9.5/20), which is about 0.33497. At 12 kHz the
    // response is back above 0.9.
    EXPECT_NEAR (a->getMagnitudeForFrequency (198.0, rate), 0.33496544, 1e-4);
    EXPECT_GT (a->getMagnitudeForFrequency (12000.0, rate), 0.9);

    // Each filter of a prepared chain has a coefficient object of its own.
    OutputChain chain;
    chain.prepare (specAt (rate));
    // The left and right filters hold different objects with equal contents.
    EXPECT_NE (inside (chain).bodyEqL().coefficients.get(), inside (chain).bodyEqR().coefficients.get());
    EXPECT_EQ (inside (chain).bodyEqL().coefficients->coefficients, a->coefficients);
}

TEST (OutputChainGlides, FirstPrepareFadesInOverFiftyMilliseconds)
{
    struct Case
    {
        double rate;
        int glide;
    };
    for (const auto& c : { Case { 48000.0, 2400 }, Case { 44100.0, 2205 } })
    {
        SCOPED_TRACE (testing::Message() << c.rate);
        OutputChain chain;
        chain.prepare (specAt (c.rate));
        const auto state = inside (chain);
        // Each run covers a fifth of the 50 ms glide: 480 samples at 48 kHz, 441 samples at 44.1
        // kHz.
        const int chunk = c.glide / 5;

        for (int block = 1; block <= 4; ++block)
        {
            runSilence (chain, chunk);
            EXPECT_TRUE (state.dryGain().isSmoothing());
            // The glide is linear from 0. After block k of 5 the dry gain is 0.88 * k / 5, for
            // example 0.528 after the third block.
            EXPECT_NEAR (state.dryGain().getCurrentValue(), 0.88f * (float) block / 5.0f, 1e-5);
            EXPECT_NEAR (state.wetGain().getCurrentValue(), 0.27f * (float) block / 5.0f, 1e-5);
        }

        runSilence (chain, chunk);
        EXPECT_FALSE (state.dryGain().isSmoothing());
        EXPECT_FALSE (state.wetGain().isSmoothing());
        EXPECT_FLOAT_EQ (state.dryGain().getCurrentValue(), 0.88f);
        EXPECT_FLOAT_EQ (state.wetGain().getCurrentValue(), 0.27f);

        // A later preparation carries on from the targets: no second fade.
        chain.prepare (specAt (c.rate));
        EXPECT_FALSE (state.dryGain().isSmoothing());
        EXPECT_FLOAT_EQ (state.dryGain().getCurrentValue(), 0.88f);
        EXPECT_FLOAT_EQ (state.wetGain().getCurrentValue(), 0.27f);
    }
}

TEST (OutputChainGlides, RoomAmountSetsBothTargets)
{
    struct Case
    {
        float wet;
        float dry;
        float wetGain;
    };
    // The expected values fit dry = 1 - 0.4 * wet and wetGain = 0.9 * wet. For a room amount of
    // 0.3 this gives 0.88 and 0.27.
    const Case cases[] = { { 0.0f, 1.0f, 0.0f }, { 0.3f, 0.88f, 0.27f }, { 1.0f, 0.6f, 0.9f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "wet " << c.wet);
        auto processor = makeProcessor (48000.0, 512);
        setParameter (*processor, Param::wet, c.wet);
        // 2400 samples at 48 kHz is the full 50 ms, so the current gain has reached its target.
        runBlock (*processor, 2400);

        EXPECT_FLOAT_EQ (inside (*processor).chain().dryGain().getTargetValue(), c.dry);
        EXPECT_FLOAT_EQ (inside (*processor).chain().wetGain().getTargetValue(), c.wetGain);
        EXPECT_FLOAT_EQ (inside (*processor).chain().dryGain().getCurrentValue(), c.dry);
        EXPECT_FLOAT_EQ (inside (*processor).chain().wetGain().getCurrentValue(), c.wetGain);
    }
}

TEST (OutputChainGlides, AChangeGlidesFromWhereverTheGainIs)
{
    OutputChain chain;
    chain.prepare (specAt (48000.0));
    const auto state = inside (chain);
    runSilence (chain, 2400);

    // The first run completes the initial fade. Next, half a glide follows toward the targets for
    // a room amount of 1.0.
    runSilence (chain, 1200, 1.0f);
    EXPECT_NEAR (state.dryGain().getCurrentValue(), 0.74f, 1e-4);   // halfway from 0.88 to 0.6

    // A new target restarts the full 50 ms from the current value.
    runSilence (chain, 1200, 0.0f);
    EXPECT_NEAR (state.dryGain().getCurrentValue(), 0.87f, 1e-4);   // halfway from 0.74 to 1
    runSilence (chain, 1200, 0.0f);
    EXPECT_FLOAT_EQ (state.dryGain().getCurrentValue(), 1.0f);
}

TEST (OutputChainGlides, EmptyBlockOnlyMovesTheTargets)
{
    OutputChain chain;
    chain.prepare (specAt (48000.0));
    runSilence (chain, 0, 1.0f);

    const auto state = inside (chain);
    EXPECT_FLOAT_EQ (state.dryGain().getTargetValue(), 0.6f);
    // The current value remains at 0 and the limiter writes nothing, so a 0-sample block advances
    // no state except the targets.
    EXPECT_EQ (state.dryGain().getCurrentValue(), 0.0f);
    EXPECT_EQ (state.limiter().writePos(), 0);
}

// Clears what the stages remember, not their settings: the glides stay where they are.
TEST (OutputChain, ResetEmptiesTheDelayAndKeepsTheGlides)
{
    OutputChain chain;
    chain.prepare (specAt (48000.0));
    const auto state = inside (chain);

    // A constant 2.0 input fills the limiter's delay and makes it reduce gain before the reset.
    juce::AudioBuffer<float> loud (OutputChain::kChannels, 2400);
    for (int channel = 0; channel < OutputChain::kChannels; ++channel)
        juce::FloatVectorOperations::fill (loud.getWritePointer (channel), 2.0f, 2400);
    chain.setWet (0.3f);
    process (chain, loud);

    // After the full 2400-sample fade, reset must leave the gains at their targets while clearing
    // the limiter's write position and its count of reduced samples.
    chain.reset();
    EXPECT_FALSE (state.dryGain().isSmoothing());
    EXPECT_FLOAT_EQ (state.dryGain().getCurrentValue(), 0.88f);
    EXPECT_FLOAT_EQ (state.wetGain().getCurrentValue(), 0.27f);
    EXPECT_EQ (state.limiter().writePos(), 0);
    EXPECT_EQ (state.limiter().reducedCount(), 0);

    juce::AudioBuffer<float> next (OutputChain::kChannels, 512);
    for (int channel = 0; channel < OutputChain::kChannels; ++channel)
        juce::FloatVectorOperations::fill (next.getWritePointer (channel), 0.25f, 512);
    process (chain, next);

    const int latency = chain.getLatencySamples();
    for (int channel = 0; channel < OutputChain::kChannels; ++channel)
    {
        // The emptied delay line returns zeros for exactly the latency. The first input sample
        // appears at index latency.
        for (int i = 0; i < latency; ++i)
            ASSERT_EQ (next.getSample (channel, i), 0.0f) << channel << ", " << i;
        EXPECT_NE (next.getSample (channel, latency), 0.0f) << channel;
    }
}

// A published response waits until the chain's next block and is then handed to the
// convolution, which installs it on its own loader thread.
TEST (OutputChain, ARoomResponseReachesTheConvolutionThroughABlock)
{
    OutputChain chain;
    chain.prepare (specAt (48000.0));

    juce::AudioBuffer<float> response (2, 1000);
    response.clear();
    response.setSample (0, 0, 1.0f);
    response.setSample (1, 0, 1.0f);
    // The response is moved in. One processed block clears the pending flag.
    chain.publishRoomImpulse (std::move (response), 48000.0);
    EXPECT_TRUE (chain.isRoomImpulsePending());

    runSilence (chain, 512);
    EXPECT_FALSE (chain.isRoomImpulsePending());

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);
    // The convolution loads on its own thread. The loop keeps processing blocks while it waits,
    // and it gives up after 10 s.
    while (chain.getRoomImpulseLength() != 1000 && std::chrono::steady_clock::now() < deadline)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
        runSilence (chain, 512);
    }

    EXPECT_EQ (chain.getRoomImpulseLength(), 1000);
}

TEST (OutputChain, OutputIsDelayedByTheLatencyAndStaysUnderTheCeiling)
{
    auto processor = makeProcessor (48000.0, 512);
    setParameter (*processor, Param::vol, 1.0f);
    setParameter (*processor, Param::wet, 1.0f);

    auto midi = chord();
    const auto first = runBlock (*processor, 512, midi);

    for (int channel = 0; channel < 2; ++channel)
    {
        // At 48 kHz the latency is 72 samples, so samples 0 to 71 must be silent and sample 100
        // must already carry sound.
        for (int i = 0; i < 72; ++i)
            ASSERT_EQ (first.getSample (channel, i), 0.0f) << i;
        EXPECT_NE (first.getSample (channel, 100), 0.0f);
    }

    bool finite = true;
    float peak = maxMagnitude (first, finite);
    for (int block = 0; block < 200; ++block)
    {
        // For 200 blocks a fresh, spread-out chord in each 480-sample block keeps the limiter
        // under constant load.
        auto more = chord (37);
        peak = std::max (peak, maxMagnitude (runBlock (*processor, 480, more), finite));
    }

    EXPECT_TRUE (finite);
    EXPECT_LE (peak, kCeiling);
}

TEST (OutputChain, MonoBusRunsOnOneChannel)
{
    // The third argument gives a one-channel bus, and runBlock's fourth argument gives a
    // one-channel buffer.
    auto processor = makeProcessor (48000.0, 512, 1);

    bool finite = true;
    float peak = 0.0f;
    for (int block = 0; block < 50; ++block)
    {
        auto midi = chord (11);
        const auto out = runBlock (*processor, 512, midi, 1);
        ASSERT_EQ (out.getNumChannels(), 1);
        peak = std::max (peak, maxMagnitude (out, finite));
    }

    EXPECT_TRUE (finite);
    EXPECT_LE (peak, kCeiling);
    EXPECT_GT (peak, 0.0f);
}

TEST (OutputChain, ChannelsBeyondTheSecondAreCleared)
{
    auto processor = makeProcessor (48000.0, 512);

    // Four channels filled with 0.5 go to a stereo processor. Channels 2 and 3 must come back as
    // exact zeros.
    juce::AudioBuffer<float> buffer (4, 512);
    for (int channel = 0; channel < 4; ++channel)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (channel), 0.5f, 512);

    auto midi = chord();
    processor->processBlock (buffer, midi);

    for (int channel = 2; channel < 4; ++channel)
        for (int i = 0; i < 512; ++i)
            ASSERT_EQ (buffer.getSample (channel, i), 0.0f) << channel << ", " << i;
}

// Blocks longer than prepared must also pass while the convolution crossfades to a newly
// installed response: its crossfade buffers only hold the prepared block size.
TEST (OutputChain, LongBlocksDuringARoomChange)
{
    // The processor is prepared for 256 samples but is fed 10000-sample blocks, with chord (500)
    // spreading the notes up to sample 4500.
    auto processor = makeProcessor (48000.0, 256);
    bool finite = true;
    float peak = 0.0f;

    // Long blocks only, until the convolution has switched to a response of that length.
    const auto runLongBlocksUntil = [&] (int length)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);

        while (std::chrono::steady_clock::now() < deadline)
        {
            auto midi = chord (500);
            peak = std::max (peak, maxMagnitude (runBlock (*processor, 10000, midi), finite));

            if (inside (*processor).outputChain().getRoomImpulseLength() == length)
                return true;

            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        }

        return false;
    };

    // 49401 is the response length expected first, at the processor's starting room size.
    EXPECT_TRUE (runLongBlocksUntil (49401));

    // Raising the room size and rebuilding publishes a longer response. That response is installed
    // during long blocks, which is when the crossfade runs.
    setParameter (*processor, Param::size, 1.0f);
    processor->rebuildRoomImpulse();
    EXPECT_TRUE (runLongBlocksUntil (175199));
    // A final 0-sample block must also leave the output finite and under the ceiling.
    peak = std::max (peak, maxMagnitude (runBlock (*processor, 0), finite));

    EXPECT_TRUE (finite);
    EXPECT_LE (peak, kCeiling);
}

// A host may announce a far larger maximum than it plays (offline render, large buffer
// settings): the room's convolution is then prepared for a bounded partition instead,
// which changes its rounding only. The chain is fed the same two seconds of the
// instrument in every case.
TEST (OutputChain, ALargeAnnouncedMaximumSoundsAsASmallOne)
{
    struct Case
    {
        int announced;
        int call;
    };
    // 256 is one of the partitions every small host has always had: its difference from
    // 512 is the rounding that a partition brings, about 1e-5 after the whole chain.
    const Case cases[] = { { 256, 256 }, { 2048, 512 }, { 65536, 512 }, { 1 << 20, 512 }, { 65536, 4096 }, { 65536, 65536 } };
    // This is the largest sample difference from the 512/512 reference that any case may show.
    constexpr float kRounding = 5e-5f;
    constexpr int kReferenceBlock = 512;
    // kPlayed is 131072 samples, which is 512 blocks of 256, 32 of 4096 or 2 of 65536, so no case
    // ends with a short block.
    constexpr int kPlayed = 2 * 65536;   // a multiple of every call
    constexpr double kRate = 48000.0;

    // The instrument is rendered once, in 512-sample blocks, so every case receives the same input
    // samples.
    juce::AudioBuffer<float> input (2, kPlayed);
    {
        PluckEngine engine;
        engine.prepare (kRate);
        for (int i = 0; i < Param::count; ++i)
            engine.p[i] = kParameterSpecs[i].defaultValue;
        for (int note : { 48, 55, 60, 64, 67, 72, 79, 84, 91, 96 })
            engine.noteOn (note, 1.0);
        for (int start = 0; start < kPlayed; start += kReferenceBlock)
            engine.process (input.getWritePointer (0, start), input.getWritePointer (1, start), kReferenceBlock);
    }

    // Silence until the response is in use and the glides and the crossfade are over.
    const auto render = [&] (int announced, int call)
    {
        OutputChain chain;
        chain.prepare (specAt (kRate, announced));
        // A room size of 0.4 is published, and the expected length comes from RoomImpulse::length
        // with the same arguments.
        chain.publishRoomImpulse (synthesiseRoomImpulse (0.4, kRate), kRate);
        const int length = RoomImpulse::length (0.4, kRate);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);

        while (chain.getRoomImpulseLength() != length && std::chrono::steady_clock::now() < deadline)
        {
            runSilence (chain, call);
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }

        EXPECT_EQ (chain.getRoomImpulseLength(), length);
        // One second of silence, in steps of `call`, lets the glides and the crossfade finish. At
        // call = 65536 this is a single block, which is more than a second.
        for (int done = 0; done < (int) kRate; done += call)
            runSilence (chain, call);

        juce::AudioBuffer<float> out (input);
        // Each call processes a sub-block of `call` samples in place within the copy of the input.
        for (int start = 0; start < kPlayed; start += call)
        {
            juce::dsp::AudioBlock<float> block (out);
            auto part = block.getSubBlock ((size_t) start, (size_t) call);
            chain.process (juce::dsp::ProcessContextReplacing<float> (part));
        }

        return out;
    };

    const auto reference = render (kReferenceBlock, kReferenceBlock);
    bool finite = true;
    // The reference must be clearly audible, or the comparisons below would pass trivially.
    ASSERT_GT (maxMagnitude (reference, finite), 0.5f);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.announced << " announced, calls of " << c.call);
        const auto out = render (c.announced, c.call);
        float largest = 0.0f;

        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < kPlayed; ++i)
                largest = std::max (largest, std::abs (out.getSample (channel, i) - reference.getSample (channel, i)));

        // The bound applies to the largest difference over both channels and all 131072 samples.
        EXPECT_LE (largest, kRounding);
    }
}

TEST (OutputChain, BlocksBeforeAnyPreparePassWithoutTheLimiter)
{
    // No prepareToPlay call is made. The limiter window stays at 0, yet the block still produces
    // finite, non-silent output.
    TavloProcessor processor;
    auto midi = chord();

    bool finite = true;
    const float peak = maxMagnitude (runBlock (processor, 512, midi), finite);

    EXPECT_TRUE (finite);
    EXPECT_GT (peak, 0.0f);
    EXPECT_EQ (inside (processor).chain().limiter().window(), 0);
}
