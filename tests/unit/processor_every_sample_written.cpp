// Whatever the host does with block lengths, channel counts, rates and block sizes, every
// output sample of every block is written by the processor, finite and within the
// limiter's ceiling. Each block's buffer starts as NaN, so a sample left alone shows.
#include "ProcessorTestSupport.h"
#include "processor/LookaheadLimiter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace tavlo_test;

namespace
{
    struct Step
    {
        double sampleRate;   // 0: no new preparation before these blocks
        int preparedBlock;
        std::vector<int> blockLengths;
    };

    // Loud chords into a full room, so the compressor and limiter have work to do; blocks
    // shorter, longer than prepared and empty, then new rates and block sizes mid-stream.
    const Step kSteps[] = {
        { 48000.0, 256, { 256, 0, 1000, 4096, 0, 1, 255, 256 } },
        { 0.0, 0, { 17, 0, 8192 } },
        { 96000.0, 64, { 64, 0, 3000, 63, 65 } },
        { 44100.0, 1024, { 1024, 0, 2048, 1023, 4097 } },
        { 22050.0, 1, { 1, 0, 2, 700 } },
    };

    juce::MidiBuffer loudChord (int notesFrom)
    {
        juce::MidiBuffer midi;

        for (int k = 0; k < 4; ++k)
            midi.addEvent (juce::MidiMessage::noteOn (1, notesFrom + 7 * k, (juce::uint8) 127), k);

        return midi;
    }

    // First failing sample, as "channel c, sample i: value", or empty when all are good.
    std::string firstBadSample (const juce::AudioBuffer<float>& buffer)
    {
        for (int c = 0; c < buffer.getNumChannels(); ++c)
        {
            for (int i = 0; i < buffer.getNumSamples(); ++i)
            {
                const float x = buffer.getSample (c, i);

                if (! std::isfinite (x) || std::abs (x) > LookaheadLimiter::kCeiling)
                    return "channel " + std::to_string (c) + ", sample " + std::to_string (i) + ": " + std::to_string (x);
            }
        }

        return {};
    }
}

TEST (ProcessorEverySampleWritten, AnyBlockLengthChannelCountRateAndBlockSize)
{
    struct Layout
    {
        int busChannels;
        int bufferChannels;
    };

    // A 4-channel buffer reaches a stereo bus from a host that hands over more than it has.
    for (const auto layout : { Layout { 1, 1 }, Layout { 2, 2 }, Layout { 2, 4 } })
    {
        auto processor = makeProcessor (48000.0, 256, layout.busChannels);
        setParameter (*processor, Param::wet, kParameterSpecs[Param::wet].max);
        int block = 0;
        double rate = 48000.0;

        for (const auto& step : kSteps)
        {
            if (step.sampleRate > 0.0)
            {
                rate = step.sampleRate;
                processor->prepareToPlay (rate, step.preparedBlock);
            }

            for (const int n : step.blockLengths)
            {
                SCOPED_TRACE ("bus " + std::to_string (layout.busChannels) + ", buffer " + std::to_string (layout.bufferChannels) + ", block " + std::to_string (block) + " of " + std::to_string (n) + " at " + std::to_string ((int) rate));

                juce::AudioBuffer<float> buffer (layout.bufferChannels, n);

                for (int c = 0; c < layout.bufferChannels; ++c)
                    juce::FloatVectorOperations::fill (buffer.getWritePointer (c),
                                                       std::numeric_limits<float>::quiet_NaN(), n);

                auto midi = block % 3 == 0 ? loudChord (48 + block % 24) : juce::MidiBuffer();
                processor->processBlock (buffer, midi);

                ASSERT_EQ (firstBadSample (buffer), "");
                ++block;
            }
        }

        // The stream was loud: the test saw real output, not only silence.
        EXPECT_GT (processor->outputPeak.load(), 0.1f);
    }
}
