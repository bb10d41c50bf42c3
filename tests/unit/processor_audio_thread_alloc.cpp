// The audio thread allocates nothing in a prepared processor: plain blocks, MIDI, page
// events, a room response handed over and the crossfade to it. The one documented
// exception is a block longer than the host announced, which grows the scratch once.
#include "AllocationCounter.h"
#include "ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <limits>
#include <optional>
#include <thread>

using namespace tavlo_test;

namespace
{
    constexpr int kBlock = 512;
    constexpr int kFirstRoomLength = 49401;   // "size" at its default, 48 kHz

    class AudioThreadAllocations : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            processor = makeProcessor (48000.0, kBlock);
            ASSERT_TRUE (blocksUntilRoomLength (kFirstRoomLength).has_value());
        }

        // One block as a host runs it; only processBlock itself is counted.
        int countedBlock (int numSamples = kBlock)
        {
            juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, numSamples);
            view.clear();
            return allocation_counter::countIn ([&]
                                                { processor->processBlock (view, midi); });
        }

        // Counted blocks until the convolution runs a response of that length: the
        // allocations of those blocks, or nothing when it never gets there.
        std::optional<int> blocksUntilRoomLength (int length)
        {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);
            int counted = 0;

            while (std::chrono::steady_clock::now() < deadline)
            {
                counted += countedBlock();

                if (tavlo_test::inside (*processor).outputChain().getRoomImpulseLength() == length)
                    return counted;

                std::this_thread::sleep_for (std::chrono::milliseconds (2));
            }

            return std::nullopt;
        }

        std::unique_ptr<TavloProcessor> processor;
        juce::AudioBuffer<float> buffer { 2, 4 * kBlock };
        juce::MidiBuffer midi;
    };

    struct BlockCase
    {
        const char* name;
        std::function<void (TavloProcessor&, juce::MidiBuffer&)> before;   // off the audio thread
        int numSamples;
    };
}

TEST_F (AudioThreadAllocations, NoneInPlayingBlocks)
{
    const auto notes = [] (juce::MidiBuffer& m, bool on)
    {
        int at = 0;
        for (int note : { 48, 55, 60, 64, 67, 72, 79, 84 })
            m.addEvent (on ? juce::MidiMessage::noteOn (1, note, (juce::uint8) 100)
                           : juce::MidiMessage::noteOff (1, note),
                        at += 37);
    };

    const BlockCase cases[] = {
        { "plain", [] (TavloProcessor&, juce::MidiBuffer&) {}, kBlock },
        { "one sample", [] (TavloProcessor&, juce::MidiBuffer&) {}, 1 },
        { "short", [] (TavloProcessor&, juce::MidiBuffer&) {}, 64 },
        { "note ons", [&] (TavloProcessor&, juce::MidiBuffer& m)
          { notes (m, true); },
          kBlock },
        { "controllers, bend, pressure", [] (TavloProcessor&, juce::MidiBuffer& m)
          {
        m.addEvent (controller (1, 90), 0);
        m.addEvent (controller (64, 127), 10);
        m.addEvent (juce::MidiMessage::pitchWheel (1, 12000), 20);
        m.addEvent (juce::MidiMessage::channelPressureChange (1, 80), 30);
        m.addEvent (juce::MidiMessage::aftertouchChange (1, 60, 70), 40);
        m.addEvent (controller (64, 0), 300);
         },
          kBlock },
        { "note offs", [&] (TavloProcessor&, juce::MidiBuffer& m)
          { notes (m, false); },
          kBlock },
        { "page events", [] (TavloProcessor& p, juce::MidiBuffer&)
          {
        p.pushUiEvent (UiEvent::noteOn, 62, 0.8f);
        p.pushUiEvent (UiEvent::cc, 1, 0.3f);
        p.pushUiEvent (UiEvent::at, 62, 0.5f);
        p.pushUiEvent (UiEvent::bend, 0, 0.25f);
        p.pushUiEvent (UiEvent::sustain, 1, 1.0f);
        p.pushUiEvent (UiEvent::noteOff, 62, 0.0f);
        p.pushUiEvent (UiEvent::sustain, 0, 0.0f);
         },
          kBlock },
                    { "page panic", [] (TavloProcessor& p, juce::MidiBuffer&)
                      { p.pushUiEvent (UiEvent::panic, 0, 0.0f); },
                      kBlock },
                    { "parameter moves", [] (TavloProcessor& p, juce::MidiBuffer&)
                      {
        setParameter (p, Param::bright, 0.9f);
        setParameter (p, Param::tuneA, 435.0f);
        setParameter (p, Param::wet, 0.7f);
                     },
                      kBlock },
        };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        c.before (*processor, midi);
        EXPECT_EQ (countedBlock (c.numSamples), 0);
        EXPECT_EQ (countedBlock (c.numSamples), 0);
    }
}

TEST_F (AudioThreadAllocations, NoneWhileTheRoomIsHandedOverAndCrossfades)
{
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 127), 0);
    EXPECT_EQ (countedBlock(), 0);

    // As the timer does when "size" moves; the next block takes the new response.
    setParameter (*processor, Param::size, 1.0f);
    processor->rebuildRoomImpulse();
    ASSERT_TRUE (tavlo_test::inside (*processor).outputChain().isRoomImpulsePending());
    EXPECT_EQ (countedBlock(), 0);
    EXPECT_FALSE (tavlo_test::inside (*processor).outputChain().isRoomImpulsePending());

    const auto untilInstalled = blocksUntilRoomLength (175199);
    ASSERT_TRUE (untilInstalled.has_value());
    EXPECT_EQ (*untilInstalled, 0);

    // The crossfade runs on over the blocks after the switch.
    int crossfading = 0;
    for (int i = 0; i < 64; ++i)
        crossfading += countedBlock();

    EXPECT_EQ (crossfading, 0);
}

TEST_F (AudioThreadAllocations, ALongerBlockThanAnnouncedGrowsTheScratchOnce)
{
    EXPECT_GT (countedBlock (4 * kBlock), 0);
    EXPECT_EQ (countedBlock (4 * kBlock), 0);
    EXPECT_EQ (countedBlock (kBlock), 0);
}

// A sample rate no interface runs at prepares nothing, and the silent blocks after it
// allocate nothing either.
TEST_F (AudioThreadAllocations, NoneForAnUnusableRateAndTheSilentBlocksAfterIt)
{
    for (const double rate : { 0.0, -1.0, 1e9, std::numeric_limits<double>::quiet_NaN() })
    {
        SCOPED_TRACE (rate);
        const auto prepare = [&]
        {
            processor->prepareToPlay (rate, kBlock);
        };
        EXPECT_EQ (allocation_counter::countIn (prepare), 0);
        EXPECT_EQ (countedBlock (kBlock), 0);
    }
}
