// Sample-accurate rendering around host MIDI, the engine's call lengths, the mono
// fold and the order of page events against host events, seen through the dry
// waveform capture and compared bit for bit with an engine driven by hand.
#include "ProcessorTestSupport.h"

#include <gtest/gtest.h>

using namespace tavlo_test;

namespace
{
    // The note every test here plays unless it names another.
    constexpr int kNote = 60;

    // Defaults to full velocity on channel 1.
    juce::MidiMessage noteOn (int note = kNote, int velocity = 127, int channel = 1)
    {
        return juce::MidiMessage::noteOn (channel, note, (juce::uint8) velocity);
    }

    // Returns the first active voice playing the note, or nullptr if none is.
    const PluckEngine::Voice* voiceOn (TavloProcessor& processor, int note)
    {
        for (const auto& v : inside (processor).engine().voices)
            if (v.active && v.note == note)
                return &v;

        return nullptr;
    }
}

TEST (ProcessorBlockRender, NoteAtSample100IsRenderedFromSample100)
{
    auto processor = makeProcessor();
    ReferenceEngine reference (*processor);

    auto midi = midiAt (noteOn(), 100);
    runBlock (*processor, 512, midi);

    // The reference renders 100 silent samples, then the note, then the remaining 412, which is
    // the split the processor must make at the event.
    reference.render (100);
    reference.engine->noteOn (kNote, velocityOf (127));
    reference.render (412);

    const auto captured = ringTail (*processor, 512);
    EXPECT_TRUE (allZero (captured, 0, 100));
    EXPECT_FALSE (allZero (captured, 100));
    EXPECT_EQ (captured, reference.monoTail (512));
}

TEST (ProcessorBlockRender, LongBlockIsRenderedInCallsOf4096_4096_1808)
{
    // Note 48 at full velocity settles its pitch once per call, so another split of
    // the same 10,000 samples gives other samples.
    auto processor = makeProcessor();
    ReferenceEngine reference (*processor), otherSplit (*processor);

    auto midi = midiAt (noteOn (48), 0);
    runBlock (*processor, 10000, midi);

    for (auto* r : { &reference, &otherSplit })
        r->engine->noteOn (48, velocityOf (127));

    // 4096 + 4096 + 1808 makes 10,000; matching this split and not the four calls of 2500 shows
    // how the processor cut the block.
    reference.render (4096);
    reference.render (4096);
    reference.render (1808);
    otherSplit.render (2500);
    otherSplit.render (2500);
    otherSplit.render (2500);
    otherSplit.render (2500);

    const auto captured = ringTail (*processor, TavloProcessor::kWaveSize);
    EXPECT_EQ (captured, reference.monoTail (TavloProcessor::kWaveSize));
    EXPECT_NE (captured, otherSplit.monoTail (TavloProcessor::kWaveSize));
}

TEST (ProcessorBlockRender, EventsOutsideTheBlockAreClampedToItsEdges)
{
    struct Case
    {
        int position;
        bool heardInFirstBlock;
    };
    // Before the block: at sample 0. At n or beyond: after the last sample.
    for (const auto c : { Case { -5, true }, Case { 512, false }, Case { 900, false } })
    {
        SCOPED_TRACE (c.position);
        auto processor = makeProcessor();
        ReferenceEngine reference (*processor);

        auto midi = midiAt (noteOn(), c.position);
        runBlock (*processor, 512, midi);
        runBlock (*processor, 512);

        // For events past the block, the reference first renders the whole first block silent.
        if (! c.heardInFirstBlock)
            reference.render (512);

        reference.engine->noteOn (kNote, velocityOf (127));
        reference.render (512);

        if (c.heardInFirstBlock)
            reference.render (512);

        EXPECT_EQ (ringTail (*processor, 1024), reference.monoTail (1024));
    }
}

// A zero-length block still applies its note and clears the MIDI buffer, but writes no samples, so
// the wave position stays at 0.
TEST (ProcessorBlockRender, EmptyBlockAppliesItsEventsAndClearsTheMidi)
{
    auto processor = makeProcessor();
    auto midi = midiAt (noteOn(), 10);

    runBlock (*processor, 0, midi);

    EXPECT_TRUE (midi.isEmpty());
    EXPECT_EQ (inside (*processor).engine().lastNote, kNote);
    EXPECT_NE (voiceOn (*processor, kNote), nullptr);
    EXPECT_EQ (processor->waveWritePos.load(), 0);
}

TEST (ProcessorBlockRender, NoteOffVelocityZeroAndEveryChannelReleaseTheString)
{
    // Status 0x94 is a note-on on channel 5 with velocity 0, which MIDI treats as a note-off.
    const juce::uint8 onWithZeroVelocity[] = { 0x94, (juce::uint8) kNote, 0 };

    const std::vector<juce::MidiMessage> releases {
        juce::MidiMessage::noteOff (1, kNote, (juce::uint8) 100),
        juce::MidiMessage (onWithZeroVelocity, 3),
        juce::MidiMessage::noteOff (16, kNote, (juce::uint8) 0),
    };

    for (const auto& release : releases)
    {
        SCOPED_TRACE (release.getDescription().toStdString());
        auto processor = makeProcessor();
        // The note is struck on channel 16 and released on channels 1, 5 and 16, so a release must
        // match by note alone.
        setParameter (*processor, Param::damp, 1.0f);   // key-up damping makes the release visible

        auto midi = midiAt (noteOn (kNote, 100, 16), 0);
        midi.addEvent (release, 256);
        runBlock (*processor, 512, midi);

        const auto* voice = voiceOn (*processor, kNote);
        ASSERT_NE (voice, nullptr);
        EXPECT_FALSE (voice->held);
        EXPECT_EQ (voice->gT, 0.0);
    }
}

TEST (ProcessorBlockRender, AllSoundOffAndAllNotesOffSilenceButController121DoesNot)
{
    struct Case
    {
        int controllerNumber;
        bool silences;
    };

    for (const auto c : { Case { 120, true }, Case { 123, true }, Case { 121, false } })
    {
        SCOPED_TRACE (c.controllerNumber);
        auto processor = makeProcessor();
        ReferenceEngine reference (*processor);

        // The note is struck in the first block and the controller arrives at sample 100 of the
        // second block.
        auto first = midiAt (noteOn(), 0);
        runBlock (*processor, 512, first);
        auto second = midiAt (controller (c.controllerNumber, 0), 100);
        runBlock (*processor, 512, second);

        // The reference splits the second block at 100 as the processor does at the controller, so
        // the first 100 samples compare bit for bit.
        reference.engine->noteOn (kNote, velocityOf (127));
        reference.render (512);
        reference.render (100);
        reference.render (412);

        const auto captured = ringTail (*processor, 512);
        const auto expected = reference.monoTail (512);
        EXPECT_TRUE (std::equal (captured.begin(), captured.begin() + 100, expected.begin()));
        EXPECT_FALSE (allZero (captured, 0, 100));

        if (c.silences)
        {
            EXPECT_TRUE (allZero (captured, 100));
            EXPECT_EQ (voiceOn (*processor, kNote), nullptr);
        }
        else
        {
            // Controller 121 changes nothing audible: the whole block matches the uninterrupted
            // reference.
            EXPECT_EQ (captured, expected);
        }
    }
}

TEST (ProcessorBlockRender, MonoBusCarriesTheMeanOfTheEnginesChannels)
{
    // A one-channel bus, so the processor must fold the engine's two channels into one.
    auto processor = makeProcessor (48000.0, 512, 1);
    ReferenceEngine reference (*processor);

    auto midi = midiAt (noteOn(), 0);
    runBlock (*processor, 512, midi, 1);

    reference.engine->noteOn (kNote, velocityOf (127));
    reference.render (512);

    // The stereo width spreads the string, so the fold is not just one channel.
    ASSERT_NE (reference.left, reference.right);
    EXPECT_EQ (ringTail (*processor, 512), reference.monoTail (512));
}

TEST (ProcessorBlockRender, PageEventsComeBeforeHostEventsAtSampleZero)
{
    auto processor = makeProcessor();
    // The page's note 72 is queued before the host's note 60 at sample 0. lastNote being 60 shows
    // the host event was applied after it, while note 72 still sounds.
    processor->pushUiEvent (UiEvent::noteOn, 72, 1.0f);

    auto midi = midiAt (noteOn (kNote), 0);
    runBlock (*processor, 64, midi);

    EXPECT_EQ (inside (*processor).engine().lastNote, kNote);
    EXPECT_NE (voiceOn (*processor, 72), nullptr);
}
