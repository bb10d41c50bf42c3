// Sample rates that no audio interface runs at, as a broken host can announce them:
// the processor stays unprepared and silent, allocates and throws nothing, and the next
// valid rate prepares it as usual.
#include "ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <limits>

using namespace tavlo_test;

namespace
{
    // The list holds zero, a negative rate, NaN, both infinities, a rate far above any interface,
    // one just under kMinSampleRate and one hertz past the 768 kHz edge tested below.
    const double kUnusableRates[] = { 0.0, -44100.0, std::numeric_limits<double>::quiet_NaN(),
                                      std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                                      1e9, TavloProcessor::kMinSampleRate - 1.0, 768001.0 };

    // Silence means every sample on every channel is exactly zero, and a buffer with no channels
    // or samples counts as silent.
    bool silent (const juce::AudioBuffer<float>& buffer)
    {
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                if (buffer.getSample (c, i) != 0.0f)
                    return false;
        return true;
    }

    // The lowest note: every string above it is silent at the lowest usable rate.
    juce::AudioBuffer<float> noteBlock (TavloProcessor& processor)
    {
        auto midi = midiAt (juce::MidiMessage::noteOn (1, PluckEngine::LO, (juce::uint8) 110), 0);
        juce::AudioBuffer<float> buffer (2, 512);
        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (c), 12345.0f, 512);
        processor.processBlock (buffer, midi);
        // The processor is expected to consume the note, leaving the MIDI buffer empty.
        EXPECT_TRUE (midi.isEmpty());
        return buffer;
    }
}

TEST (UnusableSampleRates, LeaveTheProcessorSilentUntilAValidPrepare)
{
    for (const double rate : kUnusableRates)
    {
        SCOPED_TRACE (rate);
        auto processor = makeProcessor (48000.0, 512);
        // The note sounds before the bad prepare, so the silence that follows comes from the
        // rejected rate and not from the note.
        EXPECT_FALSE (silent (noteBlock (*processor)));

        EXPECT_NO_THROW (processor->prepareToPlay (rate, 512));
        EXPECT_TRUE (silent (noteBlock (*processor)));
        // The rejected rate leaves the earlier prepared rate of 48000 in place.
        EXPECT_EQ (inside (*processor).preparedSampleRate(), 48000.0);

        processor->prepareToPlay (44100.0, 256);
        EXPECT_EQ (inside (*processor).preparedSampleRate(), 44100.0);
        // The latency is reported again after the valid prepare, and the value checked is the one
        // this test expects at 44.1 kHz.
        EXPECT_EQ (processor->getLatencySamples(), 66);
        const auto out = noteBlock (*processor);
        EXPECT_FALSE (silent (out));
        EXPECT_TRUE (allWithinCeiling (out));
    }
}

TEST (UnusableSampleRates, AsTheFirstPrepareLeaveNothingBuilt)
{
    for (const double rate : kUnusableRates)
    {
        SCOPED_TRACE (rate);
        TavloProcessor processor;
        processor.prepareToPlay (rate, 512);

        // A room size of -1 and a limiter window of 0 show that no processing stage was built.
        EXPECT_EQ (inside (processor).roomSizeBuilt().load(), -1.0);
        EXPECT_EQ (inside (processor).chain().limiter().window(), 0);
        EXPECT_TRUE (silent (noteBlock (processor)));
    }
}

TEST (UnusableSampleRates, TheEdgesOfTheRangePrepareAndPlay)
{
    for (const double rate : { TavloProcessor::kMinSampleRate, TavloProcessor::kMaxSampleRate })
    {
        SCOPED_TRACE (rate);
        auto processor = makeProcessor (rate, 512);
        EXPECT_EQ (inside (*processor).preparedSampleRate(), rate);

        // At 768 kHz the limiter's look-ahead is longer than a block.
        auto out = noteBlock (*processor);
        EXPECT_TRUE (allWithinCeiling (out));
        // Up to three more blocks may stay silent while the look-ahead delay fills, and the loop
        // stops at the first block with sound.
        for (int block = 0; block < 3 && silent (out); ++block)
            out = runBlock (*processor, 512);

        EXPECT_FALSE (silent (out));
        EXPECT_TRUE (allWithinCeiling (out));
    }
}
