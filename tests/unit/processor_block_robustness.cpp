// Input a host or a broken stream can send: random MIDI bytes, empty and very long
// blocks, every sample rate from 8 kHz to 192 kHz, mono and stereo, blocks before
// any preparation and longer than announced.
#include "ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace tavlo_test;

namespace
{
    bool allFinite (const juce::AudioBuffer<float>& buffer)
    {
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                if (! std::isfinite (buffer.getSample (ch, i)))
                    return false;

        return true;
    }

    // Written as a negated range test so that NaN, which fails both comparisons, counts as out of
    // range.
    bool engineParametersInRange (TavloProcessor& processor)
    {
        for (int i = 0; i < Param::count; ++i)
        {
            const double p = inside (processor).engine().p[i];
            if (! (p >= kParameterSpecs[i].min && p <= kParameterSpecs[i].max))
                return false;
        }

        return true;
    }
}

TEST (ProcessorRobustness, RandomMidiBytesAreSurvived)
{
    // A fixed seed makes any failing block reproducible by its index.
    std::mt19937 random (12345);
    const int lengths[] = { 0, 1, 17, 512, 5000 };

    for (const int channels : { 2, 1 })
    {
        auto processor = makeProcessor (48000.0, 512, channels);

        for (int block = 0; block < 300; ++block)
        {
            const int n = lengths[random() % std::size (lengths)];
            juce::MidiBuffer midi;

            // Up to 23 events per block, each of 1 to 8 random bytes.
            for (int e = 0, count = (int) (random() % 24); e < count; ++e)
            {
                juce::uint8 bytes[8];
                for (auto& b : bytes)
                    b = (juce::uint8) random();

                // Bias towards the messages the processor reads.
                if (random() % 2 == 0)
                    bytes[0] = (juce::uint8) ((random() % 2 == 0 ? 0x90 : 0xB0) | (random() % 16));

                // Positions run from -100 to n + 99, so events also fall before and after the
                // block.
                const int position = (int) (random() % (unsigned) (n + 200)) - 100;
                midi.addEvent (bytes, 1 + (int) (random() % 8), position);
            }

            const auto out = runBlock (*processor, n, midi, channels);
            ASSERT_TRUE (allFinite (out)) << block;
            // Whatever the bytes were, the buffer must come back empty.
            ASSERT_TRUE (midi.isEmpty());
            ASSERT_TRUE (engineParametersInRange (*processor)) << block;

            // Every 16th block runs a tick, so pending controller values also get published during
            // the run.
            if (block % 16 == 0)
                processor->timerCallback();
        }
    }
}

TEST (ProcessorRobustness, EverySampleRateMonoAndStereo)
{
    for (const double rate : { 8000.0, 11025.0, 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 })
    {
        for (const int channels : { 1, 2 })
        {
            SCOPED_TRACE (juce::String (rate) + " Hz, " + juce::String (channels) + " channels");
            auto processor = makeProcessor (rate, 256, channels);
            auto midi = midiAt (juce::MidiMessage::noteOn (1, 96, (juce::uint8) 127), 3);
            midi.addEvent (juce::MidiMessage::noteOn (1, 48, (juce::uint8) 127), 3);

            int written = 0;

            // The lengths cover an empty block, one sample and a long block of 10,000.
            for (const int n : { 0, 256, 10000, 1, 256 })
            {
                const auto out = runBlock (*processor, n, midi, channels);
                written += n;
                EXPECT_TRUE (allFinite (out));
                // The wave ring holds 2048 samples. After 0, 256 and 10,000 samples the total is
                // 10,256, and 10,256 & 2047 gives 16.
                EXPECT_EQ (processor->waveWritePos.load(), written & 2047);
            }

            EXPECT_FALSE (allZero (ringTail (*processor, 2048)));
            EXPECT_TRUE (std::isfinite (processor->cpuLoad.load()));
        }
    }
}

TEST (ProcessorRobustness, BlocksBeforeAnyPrepare)
{
    for (const int channels : { 1, 2 })
    {
        SCOPED_TRACE (channels);
        // Built directly, with no prepareToPlay call before its blocks.
        TavloProcessor processor;
        processor.pushUiEvent (UiEvent::noteOn, 60, 1.0f);

        for (const int n : { 0, 300, 5000 })
        {
            const auto out = runBlock (processor, n, channels);
            EXPECT_TRUE (allFinite (out));
        }

        // The room buffer must have grown to the largest block, 5000 samples.
        EXPECT_GE (inside (processor).chain().roomBuffer().getNumSamples(), 5000);
        EXPECT_FALSE (allZero (ringTail (processor, 2048)));
    }
}

TEST (ProcessorRobustness, BlockLongerThanAnnouncedGrowsTheScratch)
{
    // Announced at 64 samples, then sent 10,000.
    auto processor = makeProcessor (48000.0, 64, 1);
    processor->pushUiEvent (UiEvent::noteOn, 60, 1.0f);

    const auto out = runBlock (*processor, 10000, 1);

    EXPECT_TRUE (allFinite (out));
    EXPECT_GE (inside (*processor).chain().roomBuffer().getNumSamples(), 10000);
    // The room buffer keeps two channels even on a mono bus.
    EXPECT_EQ (inside (*processor).chain().roomBuffer().getNumChannels(), 2);
    EXPECT_GE (inside (*processor).renderScratch().getNumSamples(), 10000);
}

TEST (ProcessorRobustness, BufferWithoutChannelsStillPlaysTheEvents)
{
    auto processor = makeProcessor();
    // A buffer with no channels but 128 samples: the note must still reach the engine and the MIDI
    // must be cleared.
    juce::AudioBuffer<float> buffer (0, 128);
    auto midi = midiAt (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 5);

    processor->processBlock (buffer, midi);

    EXPECT_TRUE (midi.isEmpty());
    EXPECT_EQ (inside (*processor).engine().lastNote, 60);
}
