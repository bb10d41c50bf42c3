// Values that no parameter range allows, as a host can send them (the parameters
// store what they are given), and the pedal's pending value racing the timer that
// publishes it: neither may reach the sound.
#include "ProcessorTestSupport.h"
#include "processor/PendingValue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>

using namespace tavlo_test;

TEST (ProcessorHostileValues, NonFiniteHostValuesNeverReachTheSound)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();

    struct Case
    {
        const char* name;
        int index;
        float normalised;
    };
    const Case cases[] = {
        { "wet NaN", Param::wet, nan },
        { "wet infinite", Param::wet, inf },
        { "size NaN", Param::size, nan },
        { "size minus infinity", Param::size, -inf },
        { "tuning NaN", Param::tuneA, nan },
        { "position NaN", Param::pos, nan },
        { "ring time infinite", Param::decay, inf },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto processor = makeProcessor();
        processor->parameterPointers[c.index]->setValueNotifyingHost (c.normalised);

        // The timer rebuilds the room for the new size, and a new preparation too.
        processor->timerCallback();
        auto midi = midiAt (juce::MidiMessage::noteOn (1, 60, 0.9f), 0);
        EXPECT_TRUE (allWithinCeiling (runBlock (*processor, 512, midi)));
        processor->prepareToPlay (48000.0, 512);

        for (int b = 0; b < 4; ++b)
            EXPECT_TRUE (allWithinCeiling (runBlock (*processor, 512)));

        for (int i = 0; i < Param::count; ++i)
            EXPECT_TRUE (tavlo_test::inside (*processor).engine().p[i] >= kParameterSpecs[i].min && tavlo_test::inside (*processor).engine().p[i] <= kParameterSpecs[i].max)
                << kParameterSpecs[i].id;
    }
}

namespace
{
    // The pedal's damping after a release: on and pending in the block, while the
    // parameter still holds "off". The timer stores the parameter, then clears the
    // pending value; here it runs right after whichever of the two loads comes first.
    struct PublicationRace
    {
        struct Value
        {
            float value;
            PublicationRace* race;

            float load() const
            {
                const float v = value;
                race->timerRunsOnce();
                return v;
            }
        };

        void timerRunsOnce()
        {
            if (std::exchange (timerRan, true))
                return;
            published.value = pending.value;
            pending.value = -1.0f;
        }

        Value pending { 1.0f, this };
        Value published { 0.0f, this };
        bool timerRan = false;
    };
}

// Read the other way round, a block that the timer preempted between the two loads
// took the old "off" back into the engine: a key released in it was not damped.
TEST (ProcessorHostileValues, PendingValueIsReadBeforeThePublishedOne)
{
    PublicationRace race;
    const auto loaded = loadPendingFirst (race.pending, race.published);
    const float taken = loaded.pending >= 0.0f ? loaded.pending : loaded.published;

    EXPECT_TRUE (race.timerRan);
    EXPECT_EQ (taken, 1.0f);
}
