// A saved state from anywhere: a session file, a preset, another person's project.
// After every restore the sixteen values are finite and in range, saving and restoring
// what was saved changes nothing, and a restore that changed a value is followed by a
// block whose output is finite and within the ceiling.
#include "FuzzChecks.h"
#include "FuzzEntry.h"

#include <array>

using namespace tavlo_fuzz;

namespace
{
    std::array<float, Param::count> valuesOf (const TavloProcessor& processor)
    {
        std::array<float, Param::count> v {};
        for (int i = 0; i < Param::count; ++i)
            v[(size_t) i] = processor.rawValues[i]->load();
        return v;
    }

    juce::MemoryBlock saved (TavloProcessor& processor)
    {
        juce::MemoryBlock block;
        processor.getStateInformation (block);
        return block;
    }
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& processor = sharedProcessor();
    const auto before = valuesOf (processor);

    processor.setStateInformation (data, (int) size);
    checkParametersInRange (processor);

    const auto first = saved (processor);
    processor.setStateInformation (first.getData(), (int) first.getSize());
    check (saved (processor) == first, "save, restore and save again differ");

    // Rendering under the sanitizers is slow: only when the state reached the sound.
    if (valuesOf (processor) != before)
        renderAndCheck (processor);

    return 0;
}
