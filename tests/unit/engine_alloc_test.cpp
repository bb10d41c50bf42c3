// The playing operations allocate nothing: this test program's global operator new
// counts the allocations made while they run, a rebuild of the sympathetic bank
// included.
#include "engine_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace
{
    std::atomic<bool> counting { false };
    std::atomic<int> allocations { 0 };

    void* allocate (std::size_t size)
    {
        if (counting.load())
            allocations.fetch_add (1);

        if (void* p = std::malloc (size == 0 ? 1 : size))
            return p;

        throw std::bad_alloc();
    }
}

void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }

namespace
{
    using namespace enginetest;

    TEST (EngineAllocation, NothingOnTheAudioThread)
    {
        auto e = makeEngine();
        std::vector<float> left (4096), right (4096);

        counting = true;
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
        e->process (left.data(), right.data(), 512);
        counting = false;

        EXPECT_EQ (allocations.load(), 0);
    }
}
