// The playing operations allocate nothing: the counter counts the allocations made
// while they run, a rebuild of the sympathetic bank included.
#include "AllocationCounter.h"
#include "engine_test_support.h"

#include <gtest/gtest.h>

namespace
{
    using namespace enginetest;

    TEST (EngineAllocation, NothingOnTheAudioThread)
    {
        auto e = makeEngine();
        std::vector<float> left (4096), right (4096);

        const int allocations = allocation_counter::countIn ([&]
                                                             {
            e->p[Param::symp] = 1.0;
            e->p[Param::damp] = 1.0;
            e->sustain (true);

            for (int i = 0; i < 40; ++i)
                e->noteOn (48 + (i * 5) % 49, 0.2 + 0.02 * i);

            for (int block : { 1, 64, 512, 4096 })
            {
                e->p[Param::tuneA] = 420.0 + block % 40;    // a rebuild in every call
                e->p[Param::width] = block / 4096.0;
                e->p[Param::decay] = 0.5 + block / 4096.0;
                e->process (left.data(), right.data(), block);
            }

            e->noteOff (53);
            e->sustain (false);
            e->panic();
            e->process (left.data(), right.data(), 512); });

        EXPECT_EQ (allocations, 0);
    }
}
