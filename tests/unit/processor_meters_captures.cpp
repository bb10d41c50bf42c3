// The captures the editor reads: the waveform ring, the output peak, the display
// values and the processing load.
#include "ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace tavlo_test;

namespace
{
    // The note each test plucks unless it names another; its level sits in display slot 8 + kNote
    // - PluckEngine::LO.
    constexpr int kNote = 60;

    // Queues a page note-on at full velocity; the engine sees it only when the next block runs.
    void pluck (TavloProcessor& processor, int note = kNote)
    {
        processor.pushUiEvent (UiEvent::noteOn, note, 1.0f);
    }

    // The largest absolute sample over all samples of at most the first two channels, so one
    // helper measures both mono and stereo output.
    float magnitude (const juce::AudioBuffer<float>& buffer)
    {
        float m = 0.0f;
        for (int ch = 0; ch < std::min (2, buffer.getNumChannels()); ++ch)
            m = std::max (m, buffer.getMagnitude (ch, 0, buffer.getNumSamples()));
        return m;
    }

    std::vector<float> displayValues (const TavloProcessor& processor)
    {
        std::vector<float> v;
        for (const auto& value : processor.vizValues)
            v.push_back (value.load());
        return v;
    }

    // From the voice's fields, written back on a copy, summed in index order.
    float levelOf (const PluckEngine::Voice& voice)
    {
        // syncFields runs on a copy, so nothing is written into the engine's own voice.
        auto fields = std::make_unique<PluckEngine::Voice> (voice);
        fields->syncFields();
        double e = 0.0;
        for (const double x : fields->env)
            e += x;
        // Summed in double and narrowed once, because the tests compare this with the display
        // value by exact equality.
        return (float) (voice.g * e);
    }
}

TEST (ProcessorMeters, RingWrapsAndHoldsTheLatestSamplesOldestFirst)
{
    auto processor = makeProcessor();
    ReferenceEngine reference (*processor);
    pluck (*processor);

    runBlock (*processor, 100);
    EXPECT_EQ (processor->waveWritePos.load(), 100);

    // 4096 samples wrap the ring twice and leave the position where it was.
    runBlock (*processor, 4096);
    EXPECT_EQ (processor->waveWritePos.load(), 100);

    runBlock (*processor, 2000);
    // 100 + 4096 + 2000 = 6196, and 6196 & 2047 = 52: the position wraps modulo 2048.
    EXPECT_EQ (processor->waveWritePos.load(), (100 + 4096 + 2000) & 2047);

    // The reference engine has no queue, so the note goes to it directly, and it renders in the
    // same block sizes as the processor.
    reference.engine->noteOn (kNote, 1.0);
    reference.render (100);
    reference.render (4096);
    reference.render (2000);

    // The whole ring, read oldest first, must equal the reference's last kWaveSize mono samples
    // exactly.
    EXPECT_EQ (ringTail (*processor, TavloProcessor::kWaveSize), reference.monoTail (TavloProcessor::kWaveSize));
}

TEST (ProcessorMeters, EmptyBlockLeavesRingPositionPeakAndLoad)
{
    auto processor = makeProcessor();
    pluck (*processor);
    runBlock (*processor, 300);

    const auto ring = ringTail (*processor, TavloProcessor::kWaveSize);
    const int position = processor->waveWritePos.load();
    const float peak = processor->outputPeak.load();
    const float load = processor->cpuLoad.load();
    // The load must already be above zero, or the check after the empty block could pass with
    // nothing measured.
    ASSERT_GT (load, 0.0f);

    // A zero-length block writes no samples and must update neither the peak nor the load.
    runBlock (*processor, 0);

    EXPECT_EQ (ringTail (*processor, TavloProcessor::kWaveSize), ring);
    EXPECT_EQ (processor->waveWritePos.load(), position);
    EXPECT_EQ (processor->outputPeak.load(), peak);
    EXPECT_EQ (processor->cpuLoad.load(), load);
}

TEST (ProcessorMeters, PeakHoldsTheLargestOutputUntilTheEditorResetsIt)
{
    for (const int channels : { 2, 1 })
    {
        SCOPED_TRACE (channels);
        auto processor = makeProcessor (48000.0, 512, channels);
        pluck (*processor);

        float largest = 0.0f;

        for (int block = 0; block < 12; ++block)
        {
            largest = std::max (largest, magnitude (runBlock (*processor, 512, channels)));
            // The peak holds the largest magnitude of every block so far and never decays between
            // blocks.
            EXPECT_EQ (processor->outputPeak.load(), largest);
        }

        ASSERT_GT (largest, 0.0f);
        // exchange(0) is the editor's read-and-reset: it returns the held value and clears it.
        EXPECT_EQ (processor->outputPeak.exchange (0.0f), largest);

        const auto after = runBlock (*processor, 512, channels);
        EXPECT_EQ (processor->outputPeak.load(), magnitude (after));
    }
}

TEST (ProcessorMeters, SilenceAfterAResetReadsZero)
{
    auto processor = makeProcessor();
    // Storing 0.3 first shows that the reset clears a held value; the block that follows has no
    // note and stays silent.
    processor->outputPeak.store (0.3f);
    processor->outputPeak.exchange (0.0f);
    runBlock (*processor, 512);
    EXPECT_EQ (processor->outputPeak.load(), 0.0f);
}

TEST (ProcessorMeters, DisplayValuesShowCountsLastNoteAndStringLevels)
{
    auto processor = makeProcessor();
    pluck (*processor, kNote);
    pluck (*processor, 72);
    runBlock (*processor, 512);

    const auto viz = displayValues (*processor);
    ASSERT_EQ (viz.size(), (size_t) TavloProcessor::kVizSize);
    // Slot 0 is the engine's active voice count, two after two plucks; slot 1 is nOsc, and slot 2
    // is the last note plucked.
    EXPECT_EQ (viz[0], (float) inside (*processor).engine().nAct);
    EXPECT_EQ (viz[0], 2.0f);
    EXPECT_EQ (viz[1], (float) inside (*processor).engine().nOsc);
    EXPECT_GT (viz[1], 0.0f);
    // 72 is pushed after 60, and queued events run in order.
    EXPECT_EQ (viz[2], 72.0f);

    for (int i = 3; i < 8; ++i)
        EXPECT_EQ (viz[(size_t) i], 0.0f) << i;

    // Slots from 8 onward hold one level per note from LO to HI; a note with no active voice shows
    // 0, and if several voices match, the loop keeps the last one in voice order.
    for (int note = PluckEngine::LO; note <= PluckEngine::HI; ++note)
    {
        float expected = 0.0f;
        for (const auto& v : inside (*processor).engine().voices)
            if (v.active && v.note == note)
                expected = levelOf (v);

        EXPECT_EQ (viz[(size_t) (8 + note - PluckEngine::LO)], expected) << note;
    }

    EXPECT_GT (viz[8 + kNote - PluckEngine::LO], 0.0f);
    EXPECT_GT (viz[8 + 72 - PluckEngine::LO], 0.0f);
}

TEST (ProcessorMeters, RepluckedStringShowsOnlyItsNewVoice)
{
    auto processor = makeProcessor();
    pluck (*processor);
    runBlock (*processor, 512);
    pluck (*processor);
    runBlock (*processor, 64);

    int fading = 0;
    const PluckEngine::Voice* current = nullptr;

    for (const auto& v : inside (*processor).engine().voices)
    {
        // An active voice whose note is -2 is counted as fading; the test expects exactly one
        // after the re-pluck.
        if (v.active && v.note == -2)
            ++fading;
        if (v.active && v.note == kNote)
            current = &v;
    }

    ASSERT_EQ (fading, 1);
    ASSERT_NE (current, nullptr);
    // The slot shows the new voice's level alone, not a sum with the fading one.
    EXPECT_EQ (processor->vizValues[8 + kNote - PluckEngine::LO].load(), levelOf (*current));
}

TEST (ProcessorMeters, StringStoppedDuringTheBlockShowsZero)
{
    auto processor = makeProcessor();
    pluck (*processor);
    runBlock (*processor, 512);
    ASSERT_GT (processor->vizValues[8 + kNote - PluckEngine::LO].load(), 0.0f);

    // Controller 120, All Sound Off in MIDI, at sample 200 of the block stops the string before
    // the block ends.
    auto midi = midiAt (controller (120, 0), 200);
    runBlock (*processor, 512, midi);

    EXPECT_EQ (processor->vizValues[8 + kNote - PluckEngine::LO].load(), 0.0f);
    EXPECT_EQ (processor->vizValues[0].load(), 0.0f);
}

TEST (ProcessorMeters, LoadIsASmoothedFiniteRatio)
{
    auto processor = makeProcessor();
    pluck (*processor);

    float previous = processor->cpuLoad.load();
    EXPECT_EQ (previous, 0.0f);

    for (int block = 0; block < 20; ++block)
    {
        runBlock (*processor, 256);
        // With the smoothing step, a block can lower the load by at most 5 %: from 0.2 it cannot
        // read below 0.19.
        const float load = processor->cpuLoad.load();
        EXPECT_TRUE (std::isfinite (load));
        EXPECT_GE (load, 0.95f * previous);   // moves 5 % of the way towards the block's ratio
        previous = load;
    }

    EXPECT_GT (previous, 0.0f);
}
