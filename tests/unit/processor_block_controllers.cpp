// The parameter transfer at the start of a block, controllers 1 and 64 and the
// timer that publishes what they changed, and the room rebuild the timer triggers.
#include "ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <thread>
#include <vector>

using namespace tavlo_test;

namespace
{
    // Each test here starts from a processor that has already run one 64-sample block, so the
    // first block's copy of every parameter lies behind it and later blocks only see what changes
    // afterwards.
    struct ControllerFixture : testing::Test
    {
        void SetUp() override
        {
            processor = makeProcessor();
            runBlock (*processor, 64);
        }

        // Places the controller at sample 0 and runs one block, so the engine takes the value in
        // that block. The timer is not run, so what the controller changed stays pending until a
        // test calls timerCallback itself.
        void sendController (int number, int value, int blockSize = 64)
        {
            auto midi = midiAt (controller (number, value), 0);
            runBlock (*processor, blockSize, midi);
        }

        // The engine keeps doubles, so the tests compare these against the host's float values
        // widened to double.
        double enginePos() const { return inside (*processor).engine().p[Param::pos]; }
        double engineDamp() const { return inside (*processor).engine().p[Param::damp]; }

        std::unique_ptr<TavloProcessor> processor;
    };
}

// No fixture here: this is the very first block of a new processor, which must copy all
// Param::count values, not only changed ones.
TEST (ProcessorParameterTransfer, FirstBlockCopiesEveryParameterAsTheHostHoldsIt)
{
    auto processor = makeProcessor();
    runBlock (*processor, 64);

    for (int i = 0; i < Param::count; ++i)
    {
        SCOPED_TRACE (kParameterSpecs[i].id);
        EXPECT_EQ (inside (*processor).engine().p[i], (double) rawValue (*processor, i));
        // lastApplied is expected to match the host's values as well, right after the first block.
        EXPECT_EQ (inside (*processor).lastApplied()[i], (double) rawValue (*processor, i));
    }

    // 0.22 as a float, widened: the engine takes what the host holds.
    EXPECT_EQ (inside (*processor).engine().p[Param::velCurve], (double) 0.22f);
}

// Engine values are poked directly after the first block. Only decay then changes on the host
// side. So bright keeps the poked 0.123, which proves an unchanged parameter is not copied again,
// while decay takes the host's 1.5.
TEST (ProcessorParameterTransfer, OnlyChangedParametersAreCopied)
{
    auto processor = makeProcessor();
    runBlock (*processor, 64);

    inside (*processor).engine().p[Param::bright] = 0.123;
    inside (*processor).engine().p[Param::decay] = 0.456;
    setParameter (*processor, Param::decay, 1.5f);
    runBlock (*processor, 64);

    EXPECT_EQ (inside (*processor).engine().p[Param::bright], 0.123);
    EXPECT_EQ (inside (*processor).engine().p[Param::decay], 1.5);
}

TEST (ProcessorParameterTransfer, ValuesOutsideTheRangeReachTheEngineClamped)
{
    struct Case
    {
        int index;
        float raw;
        double expected;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();

    // Out-of-range values land on the range's edge: bright 5 gives 1, pos -0.5 gives 0 and pos 2
    // gives 1. NaN lands on a fixed value per parameter, 415 for tuneA and 0 for vol.
    for (const auto c : { Case { Param::bright, 5.0f, 1.0 }, Case { Param::decay, -1.0f, 0.25 },
                          Case { Param::tuneA, nan, 415.0 }, Case { Param::vol, nan, 0.0 },
                          Case { Param::pos, -0.5f, 0.0 }, Case { Param::pos, 2.0f, 1.0 } })
    {
        SCOPED_TRACE (kParameterSpecs[c.index].id);
        // A new processor per case keeps one case's broken value from reaching the next. The first
        // block is needed so the broken store shows up as a change in the second.
        auto processor = makeProcessor();
        runBlock (*processor, 64);

        // A broken value behind the host's atomic, as a faulty host or state could leave it.
        processor->rawValues[c.index]->store (c.raw);
        // The store went straight into the atomic, past the parameter's own range, so only the
        // block's transfer can clamp it.
        runBlock (*processor, 64);

        EXPECT_EQ (inside (*processor).engine().p[c.index], c.expected);
    }
}

TEST_F (ControllerFixture, ModWheelSetsPosAndTheTimerPublishesIt)
{
    struct Case
    {
        int value;
        float expected;
    };

    // Controller values map by value / 127 as a float: 127 gives 1, 0 gives 0 and 64 gives about
    // 0.504.
    for (const auto c : { Case { 127, 1.0f }, Case { 0, 0.0f }, Case { 64, 64.0f / 127.0f } })
    {
        SCOPED_TRACE (c.value);
        sendController (1, c.value);

        EXPECT_EQ (enginePos(), (double) c.expected);
        // pendingPos holds the value still to be published; -1 means nothing is pending, as the
        // checks after the tick show.
        EXPECT_EQ (inside (*processor).pendingPos(), c.expected);

        // The tick publishes the value: it writes the host parameter, records it in posEcho and
        // clears the pending value.
        processor->timerCallback();

        EXPECT_EQ (inside (*processor).pendingPos(), -1.0f);
        EXPECT_EQ (inside (*processor).posEcho(), c.expected);
        EXPECT_EQ (rawValue (*processor, Param::pos), c.expected);

        // After publication the parameter equals the engine's value, so the next block must leave
        // pos as it is.
        runBlock (*processor, 64);
        EXPECT_EQ (enginePos(), (double) c.expected);
    }
}

// Two wheel messages in one block, at samples 0 and 10. The pending value is overwritten, so only
// 96/127 reaches the host.
TEST_F (ControllerFixture, OnlyTheLastModWheelValueBeforeATickIsPublished)
{
    auto midi = midiAt (controller (1, 32), 0);
    midi.addEvent (controller (1, 96), 10);
    runBlock (*processor, 64, midi);

    const int versionBefore = processor->stateVersion.load();
    processor->timerCallback();

    EXPECT_EQ (rawValue (*processor, Param::pos), 96.0f / 127.0f);
    // One publication raises stateVersion by exactly one. A second tick with nothing pending
    // leaves it unchanged.
    EXPECT_EQ (processor->stateVersion.load(), versionBefore + 1);

    processor->timerCallback();
    EXPECT_EQ (processor->stateVersion.load(), versionBefore + 1);
}

// Value 64 counts as pressed and 63 as released. Pressing sets damping to 0 and releasing sets it
// to 1. A pending value appears only when this differs from what the parameter holds.
TEST_F (ControllerFixture, PedalAt64PressesAndAt63ReleasesWithDampingPublished)
{
    // "damp" is off: pressing leaves it off, so nothing is to be published.
    sendController (64, 64);
    EXPECT_TRUE (inside (*processor).engine().pedal);
    EXPECT_EQ (engineDamp(), 0.0);
    EXPECT_EQ (inside (*processor).pendingDamp(), -1.0f);

    int version = processor->stateVersion.load();
    processor->timerCallback();
    EXPECT_EQ (processor->stateVersion.load(), version);

    // Releasing switches damping on, and the tick tells the host.
    sendController (64, 63);
    EXPECT_FALSE (inside (*processor).engine().pedal);
    EXPECT_EQ (engineDamp(), 1.0);
    EXPECT_EQ (inside (*processor).pendingDamp(), 1.0f);

    processor->timerCallback();
    EXPECT_EQ (rawValue (*processor, Param::damp), 1.0f);
    EXPECT_EQ (inside (*processor).pendingDamp(), -1.0f);
    EXPECT_EQ (processor->stateVersion.load(), version + 1);

    // Pressing again switches it off.
    version = processor->stateVersion.load();
    sendController (64, 127);
    EXPECT_TRUE (inside (*processor).engine().pedal);
    EXPECT_EQ (engineDamp(), 0.0);

    processor->timerCallback();
    EXPECT_EQ (rawValue (*processor, Param::damp), 0.0f);
    EXPECT_EQ (processor->stateVersion.load(), version + 1);
}

TEST_F (ControllerFixture, PedalReleaseWithDampingAlreadyOnPublishesNothing)
{
    // Damping is switched on first, so the release below wants the value the parameter already
    // has.
    setParameter (*processor, Param::damp, 1.0f);
    runBlock (*processor, 64);

    sendController (64, 0);
    EXPECT_EQ (inside (*processor).pendingDamp(), -1.0f);

    const int version = processor->stateVersion.load();
    processor->timerCallback();
    EXPECT_EQ (processor->stateVersion.load(), version);
}

// Between a controller message and the timer's tick the parameter still holds its
// older value; the engine must keep the controller's.
TEST_F (ControllerFixture, PosFollowsTheLatestOfControllerAndParameter)
{
    setParameter (*processor, Param::pos, 0.3f);
    runBlock (*processor, 64);
    ASSERT_EQ (enginePos(), (double) 0.3f);

    sendController (1, 127);
    runBlock (*processor, 64);   // the tick has not come yet
    // A second block while the parameter still holds 0.3 must not copy it back over the
    // controller's 1.0, since the host has not changed it.
    runBlock (*processor, 64);
    EXPECT_EQ (enginePos(), 1.0);

    processor->timerCallback();
    // After the tick the parameter holds 1.0 too, so there is no conflict left for the block to
    // resolve.
    runBlock (*processor, 64);
    EXPECT_EQ (rawValue (*processor, Param::pos), 1.0f);
    EXPECT_EQ (enginePos(), 1.0);

    // Later host changes are followed, also one back to the published value.
    setParameter (*processor, Param::pos, 0.3f);
    // 0.3 is the value the parameter held before the controller, yet it is a new host write and
    // must be taken.
    runBlock (*processor, 64);
    EXPECT_EQ (enginePos(), (double) 0.3f);

    // 1.0 equals posEcho, the last published value, and must still be followed as a host change.
    setParameter (*processor, Param::pos, 1.0f);
    runBlock (*processor, 64);
    EXPECT_EQ (enginePos(), 1.0);
}

namespace
{
    // Counts what the processor tells its host about one parameter: what a VST3 host
    // receives as performEdit.
    struct HostEdits : juce::AudioProcessorListener
    {
        // Only notifications for the given parameter index are recorded, one entry per
        // notification, so values.size() counts the edits.
        explicit HostEdits (int parameterIndex) : index (parameterIndex) { }

        void audioProcessorParameterChanged (juce::AudioProcessor*, int parameterIndex, float newValue) override
        {
            if (parameterIndex == index)
                values.push_back (newValue);
        }

        // Structural change notifications are ignored; only parameter edits count here.
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override { }

        const int index;
        std::vector<float> values;
    };

    // Packs a "TAVLO" XML element with a single PARAM child, holding id and value, through
    // copyXmlToBinary. It hands the result to setStateInformation, the way a host restores a saved
    // state.
    void restoreState (TavloProcessor& processor, const char* id, float value)
    {
        juce::XmlElement state ("TAVLO");
        auto* param = state.createNewChildElement ("PARAM");
        param->setAttribute ("id", id);
        param->setAttribute ("value", value);
        juce::MemoryBlock block;
        juce::AudioProcessor::copyXmlToBinary (state, block);
        processor.setStateInformation (block.getData(), (int) block.getSize());
    }
}

// A value that the host, the page or a restored state writes after a controller's
// message is the newer one: the engine takes it, the controller's publication is
// dropped, and the host is told nothing. A controller after the write still wins.
TEST_F (ControllerFixture, AWriteAfterAControllerWinsOverItsPendingPublication)
{
    struct Case
    {
        const char* name;
        int index;
        float before;   // the parameter before the controller; for "pos" its last publication
        int controllerNumber, controllerValue;
        std::function<void (TavloProcessor&)> after;   // between the controller and the tick
        float expected;
        bool published;
    };

    // Each value is set and then followed by its own block. So {0.3, published} reaches the
    // processor as two separate writes, the last one equal to the earlier publication.
    const auto hostSets = [] (int index, std::vector<float> values)
    {
        return [index, values] (TavloProcessor& p)
        {
            for (const float v : values)
            {
                setParameter (p, index, v);
                runBlock (p, 64);
            }
            };
    };
    const auto restores = [] (const char* id, float value)
    {
        return [id, value] (TavloProcessor& p)
        {
            restoreState (p, id, value);
            runBlock (p, 64);
            };
    };
    // The host writes 0.2 and a wheel message then arrives in the same block. The controller is
    // the newer of the two, so its value (0 gives 0.0) is what gets published.
    const auto controllerAfter = [] (float hostValue, int controllerValue)
    {
        return [hostValue, controllerValue] (TavloProcessor& p)
        {
            setParameter (p, Param::pos, hostValue);
            auto midi = midiAt (controller (1, controllerValue), 0);
            runBlock (p, 64, midi);
            };
    };

    // The pos value published before each pos case, about 0.504, so that the "back to its last
    // publication" cases write exactly posEcho.
    const float published = 64.0f / 127.0f;
    const Case cases[] = {
        { "host automation sets pos", Param::pos, published, 1, 127, hostSets (Param::pos, { 0.2f }), 0.2f, false },
        { "host sets pos back to its last publication", Param::pos, published, 1, 127, hostSets (Param::pos, { 0.3f, published }), published, false },
        { "restored state sets pos", Param::pos, published, 1, 127, restores ("pos", 0.2f), 0.2f, false },
        { "restored state keeps pos as it was", Param::pos, published, 1, 127, restores ("pos", published), published, false },
        { "host sets damp off and on again", Param::damp, 1.0f, 64, 127, hostSets (Param::damp, { 0.0f, 1.0f }), 1.0f, false },
        { "restored state keeps damp off", Param::damp, 0.0f, 64, 0, restores ("damp", 0.0f), 0.0f, false },
        { "a controller after the host's write", Param::pos, published, 1, 127, controllerAfter (0.2f, 0), 0.0f, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A new processor per case, without the fixture's first block; the block at the end of the
        // setup below serves as the first block.
        processor = makeProcessor();

        // A "pos" publication before: its echo must not hide a later write.
        if (c.index == Param::pos)
        {
            sendController (1, 64);
            processor->timerCallback();
        }
        else
        {
            // For damp, the starting value is written straight to the parameter, without any
            // publication.
            setParameter (*processor, c.index, c.before);
        }
        runBlock (*processor, 64);
        ASSERT_EQ (rawValue (*processor, c.index), c.before);

        sendController (c.controllerNumber, c.controllerValue);
        c.after (*processor);

        // The listener is attached only around the tick, so the setParameter calls before it are
        // not counted; only a publication is.
        HostEdits edits (processor->parameterPointers[c.index]->getParameterIndex());
        processor->addListener (&edits);
        processor->timerCallback();
        processor->removeListener (&edits);
        // A block after the tick checks that the engine agrees with the parameter once the dust
        // settles.
        runBlock (*processor, 64);

        EXPECT_EQ (rawValue (*processor, c.index), c.expected);
        EXPECT_EQ (inside (*processor).engine().p[c.index], (double) c.expected);
        EXPECT_EQ (edits.values.size(), c.published ? 1u : 0u);
        // Both pending values must be cleared in every case, including those where the publication
        // was dropped.
        EXPECT_EQ (inside (*processor).pendingPos(), -1.0f);
        EXPECT_EQ (inside (*processor).pendingDamp(), -1.0f);
    }
}

// A release with damping off leaves 1 pending. Blocks run before the tick keep the engine at 1
// even though the parameter still says 0. After publication, a host write of 0 is followed again.
TEST_F (ControllerFixture, DampFollowsThePedalUntilItsPublicationArrives)
{
    sendController (64, 0);
    runBlock (*processor, 64);
    runBlock (*processor, 64);
    EXPECT_EQ (engineDamp(), 1.0);

    processor->timerCallback();
    runBlock (*processor, 64);
    EXPECT_EQ (engineDamp(), 1.0);

    setParameter (*processor, Param::damp, 0.0f);
    runBlock (*processor, 64);
    EXPECT_EQ (engineDamp(), 0.0);
}

TEST_F (ControllerFixture, FirstBlockAfterPrepareCopiesAPublishedPos)
{
    sendController (1, 64);
    processor->timerCallback();
    ASSERT_EQ (rawValue (*processor, Param::pos), inside (*processor).posEcho());

    // prepareToPlay makes the next block a first block, which copies every parameter. pos then
    // comes from the published parameter, 64/127.
    processor->prepareToPlay (48000.0, 512);
    runBlock (*processor, 64);

    EXPECT_EQ (enginePos(), (double) (64.0f / 127.0f));
}

TEST_F (ControllerFixture, ControllerValuesPendingAcrossAPrepareReachTheNewEngine)
{
    sendController (1, 127);
    sendController (64, 0);

    // Both controllers are still pending when prepare runs. The first block after it must apply
    // them over its full copy, not lose them.
    processor->prepareToPlay (44100.0, 256);
    runBlock (*processor, 64);

    EXPECT_EQ (enginePos(), 1.0);
    EXPECT_EQ (engineDamp(), 1.0);

    processor->timerCallback();
    runBlock (*processor, 64);

    EXPECT_EQ (rawValue (*processor, Param::pos), 1.0f);
    EXPECT_EQ (rawValue (*processor, Param::damp), 1.0f);
    EXPECT_EQ (enginePos(), 1.0);
    EXPECT_EQ (engineDamp(), 1.0);
}

TEST (ProcessorTimer, RoomIsRebuiltOnlyWhenSizeMovedByMoreThanTheTolerance)
{
    auto processor = makeProcessor();
    setParameter (*processor, Param::size, 0.5f);
    // The size is read back from the host's float, so the comparisons below use exactly what the
    // timer sees.
    const double size = rawValue (*processor, Param::size);

    // The largest distance that still counts as unchanged.
    double within = size + 1.0e-6;
    // Walks within down toward size, one double at a time, until it is no more than 1e-6 away.
    // This gives the farthest built size that still counts as unchanged.
    while (std::abs (size - within) > 1.0e-6)
        within = std::nextafter (within, size);

    inside (*processor).roomSizeBuilt() = within;
    processor->timerCallback();
    EXPECT_EQ ((double) inside (*processor).roomSizeBuilt(), within);

    // 2e-6 is beyond the tolerance, so the tick rebuilds the room and records the current size.
    inside (*processor).roomSizeBuilt() = size + 2.0e-6;
    processor->timerCallback();
    EXPECT_EQ ((double) inside (*processor).roomSizeBuilt(), size);
}

TEST_F (ControllerFixture, PosNeverFallsBackWhileTheTimerPublishesConcurrently)
{
    std::atomic<bool> running { true };
    std::atomic<int> ticks { 0 };
    // The timer thread publishes in a tight loop while this thread keeps sending new wheel values,
    // so publications interleave with blocks at arbitrary points.
    std::thread timer ([&]
                       {
        while (running.load())
        {
            processor->timerCallback();
            ++ticks;
        } });

    // A fixed number of blocks, cut short on a starved machine rather than left to luck.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (20);
    int mismatches = 0;
    int blocks = 0;

    for (int k = 0; k < 20000 && std::chrono::steady_clock::now() < deadline; ++k, ++blocks)
    {
        // Values run 1 to 126 and then wrap, so every message differs from the one before it and a
        // stale value is detectable.
        const int value = 1 + k % 126;
        sendController (1, value, 1);

        // A second block without MIDI, by which time the timer may have published an older value;
        // the engine must still hold this controller's value.
        juce::AudioBuffer<float> buffer (2, 1);
        juce::MidiBuffer none;
        processor->processBlock (buffer, none);

        mismatches += enginePos() == (double) ((float) value / 127.0f) ? 0 : 1;
    }

    // The timer thread is stopped and joined before the fixture destroys the processor it uses.
    running.store (false);
    timer.join();

    EXPECT_EQ (mismatches, 0);
    // These guard against a pass in which no block or no tick actually ran.
    EXPECT_GT (blocks, 0);
    EXPECT_GT (ticks.load(), 0);
}
