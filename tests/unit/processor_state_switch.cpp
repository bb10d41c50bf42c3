// A restore sets every value the state gives, even where JUCE's cache of a parameter
// already equals it while the parameter itself holds another: JUCE's switch parameter
// keeps whatever normalised value it is handed (0.53, say) and caches the snapped one.
#include "ProcessorTestSupport.h"

#include <gtest/gtest.h>

using namespace tavlo_test;

namespace
{
    juce::MemoryBlock saved (TavloProcessor& processor)
    {
        juce::MemoryBlock block;
        processor.getStateInformation (block);
        return block;
    }
}

TEST (StateRestoreOfASwitch, ComesBackAsSavedWhenTheCacheAlreadyMatches)
{
    struct Case
    {
        float setBeforeSaving, setAfterSaving, expected;
    };
    // The second value snaps to the same switch position as the first, so JUCE's cache
    // does not change between saving and restoring.
    const Case cases[] = { { 0.53f, 0.85f, 1.0f }, { 0.2f, 0.45f, 0.0f }, { 1.0f, 0.6f, 1.0f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.setBeforeSaving);
        TavloProcessor processor;
        auto* damp = processor.parameterPointers[Param::damp];

        damp->setValueNotifyingHost (c.setBeforeSaving);
        const auto state = saved (processor);
        damp->setValueNotifyingHost (c.setAfterSaving);
        processor.setStateInformation (state.getData(), (int) state.getSize());

        EXPECT_EQ (damp->getValue(), c.expected);
        EXPECT_EQ (rawValue (processor, Param::damp), c.expected);
    }
}
