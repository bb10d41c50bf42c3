#include <gtest/gtest.h>

#include "ProcessorTestSupport.h"
#include "processor/RoomImpulseSynth.h"

#include <chrono>
#include <cstring>
#include <thread>

using namespace tavlo_test;

namespace
{
    struct Taken
    {
        juce::AudioBuffer<float> response;
        double rate = 0.0;
    };

    // Takes the waiting response as the audio thread would, or gives nothing.
    bool takeResponse (TavloProcessor& processor, Taken& taken)
    {
        return inside (processor).chain().roomSlot().take ([&] (juce::AudioBuffer<float>&& response, double rate)
                                                           {
            taken.response = std::move (response);
            taken.rate = rate; });
    }

    bool sameSamples (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
    {
        if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
            return false;

        for (int channel = 0; channel < a.getNumChannels(); ++channel)
            if (std::memcmp (a.getReadPointer (channel), b.getReadPointer (channel),
                             sizeof (float) * (size_t) a.getNumSamples()) != 0)
                return false;

        return true;
    }

    // Runs blocks until the convolution has installed a response of that length.
    bool runUntilRoomLength (TavloProcessor& processor, int length, int blockSize = 512)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);

        while (std::chrono::steady_clock::now() < deadline)
        {
            runBlock (processor, blockSize);

            if (inside (processor).outputChain().getRoomImpulseLength() == length)
                return true;

            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }

        return false;
    }
}

TEST (RoomRebuild, NothingIsBuiltBeforePrepare)
{
    TavloProcessor processor;

    EXPECT_EQ (inside (processor).roomSizeBuilt().load(), -1.0);
    EXPECT_FALSE (inside (processor).chain().roomSlot().isPending());
}

TEST (RoomRebuild, PrepareBuildsForItsRateAndTheCurrentSize)
{
    struct Case
    {
        float size;
        double rate;
        int length;
    };
    const Case cases[] = {
        { 0.4f, 48000.0, 49401 },
        { 1.0f, 48000.0, 175199 },
        { 1.0f, 44100.0, 160964 },
        { 0.0f, 48000.0, 25440 },
    };

    TavloProcessor processor;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "size " << c.size << " at " << c.rate);
        setParameter (processor, Param::size, c.size);
        processor.prepareToPlay (c.rate, 512);

        EXPECT_EQ (inside (processor).roomSizeBuilt().load(), (double) c.size);

        Taken taken;
        ASSERT_TRUE (takeResponse (processor, taken));
        EXPECT_EQ (taken.rate, c.rate);
        EXPECT_EQ (taken.response.getNumChannels(), 2);
        EXPECT_EQ (taken.response.getNumSamples(), c.length);
        EXPECT_TRUE (sameSamples (taken.response, synthesiseRoomImpulse ((double) c.size, c.rate)));
        EXPECT_FALSE (inside (processor).chain().roomSlot().isPending());
    }
}

TEST (RoomRebuild, BuildsOnlyWhenTheSizeHasMoved)
{
    auto processor = makeProcessor (48000.0, 512);
    Taken taken;
    ASSERT_TRUE (takeResponse (*processor, taken));

    processor->rebuildRoomImpulse();
    EXPECT_FALSE (inside (*processor).chain().roomSlot().isPending());

    // Less than 1e-6 away from the size built.
    setParameter (*processor, Param::size, 0.4000005f);
    processor->rebuildRoomImpulse();
    EXPECT_FALSE (inside (*processor).chain().roomSlot().isPending());
    EXPECT_EQ (inside (*processor).roomSizeBuilt().load(), (double) 0.4f);

    setParameter (*processor, Param::size, 0.41f);
    processor->rebuildRoomImpulse();
    EXPECT_EQ (inside (*processor).roomSizeBuilt().load(), (double) 0.41f);
    ASSERT_TRUE (takeResponse (*processor, taken));
    EXPECT_EQ (taken.response.getNumSamples(), RoomImpulse::length ((double) 0.41f, 48000.0));

    // A preparation always builds, the same size included.
    processor->prepareToPlay (48000.0, 512);
    EXPECT_TRUE (inside (*processor).chain().roomSlot().isPending());
}

TEST (RoomRebuild, ANewerResponseReplacesOneNotYetTaken)
{
    auto processor = makeProcessor (48000.0, 512);

    setParameter (*processor, Param::size, 1.0f);
    processor->rebuildRoomImpulse();

    Taken taken;
    ASSERT_TRUE (takeResponse (*processor, taken));
    EXPECT_EQ (taken.response.getNumSamples(), 175199);
    EXPECT_FALSE (takeResponse (*processor, taken));
}

TEST (RoomRebuild, BlocksHandTheResponseToTheConvolution)
{
    auto processor = makeProcessor (48000.0, 512);
    ASSERT_TRUE (inside (*processor).chain().roomSlot().isPending());

    runBlock (*processor, 512);
    EXPECT_FALSE (inside (*processor).chain().roomSlot().isPending());
    ASSERT_TRUE (runUntilRoomLength (*processor, 49401));

    // As the timer does when "size" moves.
    setParameter (*processor, Param::size, 1.0f);
    processor->rebuildRoomImpulse();
    EXPECT_TRUE (runUntilRoomLength (*processor, 175199));
}

// The preparing thread and the timer both build; whatever the interleaving, the response
// left waiting is the one for the last size built at the prepared rate.
TEST (RoomRebuild, PrepareAndTimerBuildsDoNotInterleave)
{
    auto processor = makeProcessor (22050.0, 256);
    constexpr int kRounds = 64;

    // A fixed number of builds on each side: a build loop that ran until the preparing
    // thread had finished could keep the mutex from it for as long as the scheduler liked.
    std::thread timer ([&]
                       {
        for (int i = 0; i < kRounds; ++i)
        {
            setParameter (*processor, Param::size, i % 2 == 0 ? 0.2f : 0.7f);
            processor->rebuildRoomImpulse();
        } });

    const double rates[] = { 16000.0, 32000.0, 22050.0, 11025.0 };
    for (int round = 0; round < kRounds; ++round)
        processor->prepareToPlay (rates[round % 4], 256);

    timer.join();

    Taken taken;
    ASSERT_TRUE (takeResponse (*processor, taken));
    const double size = inside (*processor).roomSizeBuilt().load();
    EXPECT_EQ (taken.rate, inside (*processor).preparedSampleRate());
    EXPECT_EQ (inside (*processor).preparedSampleRate(), 11025.0);
    EXPECT_TRUE (sameSamples (taken.response, synthesiseRoomImpulse (size, taken.rate)));
}

// The timer builds while the audio thread runs blocks: the response reaches the
// convolution only between two of its process calls, and the last size wins.
TEST (RoomRebuild, BuildsWhileBlocksRun)
{
    auto processor = makeProcessor (16000.0, 128);
    std::atomic<bool> stop { false };

    // Blocks until the builds are done, or at most a fixed number of them.
    std::thread audio ([&]
                       {
        for (int i = 0; i < 100000 && ! stop.load(); ++i)
            runBlock (*processor, 128); });

    for (int i = 0; i < 40; ++i)
    {
        setParameter (*processor, Param::size, (float) (i % 5) * 0.25f);
        processor->rebuildRoomImpulse();
        std::this_thread::sleep_for (std::chrono::milliseconds (i % 3));
    }

    setParameter (*processor, Param::size, 0.6f);
    processor->rebuildRoomImpulse();
    std::this_thread::sleep_for (std::chrono::milliseconds (50));
    stop.store (true);
    audio.join();

    EXPECT_TRUE (runUntilRoomLength (*processor, RoomImpulse::length ((double) 0.6f, 16000.0), 128));
}
