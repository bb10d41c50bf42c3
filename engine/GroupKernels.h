#pragma once

// Runs a kernel over groups of recursions, several groups side by side, in the build
// for each instruction set. A kernel is a struct with
//   Args                                  what one stretch of samples works on;
//   run<V, ways, first> (args, offset)    `ways` groups from recursion `offset` on,
//                                         storing into the accumulator if first,
//                                         adding into it otherwise;
//   finish<V> (args)                      what ends the pass, such as folding the
//                                         accumulator into the output;
//   kWaysPlain, kWaysAvx2, kWaysAvx512    how many groups a step suits each set's
//                                         registers (measured on a Zen 5 core).
// The groups reach the accumulator in storage order whatever the width and ways, so
// every build gives the same bits. A kernel that declares kHalfLastGroup = true also
// has run<V, ways, first, true>, which leaves out the second half of its last group:
// recursions of all-zero state that would only add zeros.
#include "engine/Lanes.h"

#include <type_traits>

namespace GroupKernels
{
    constexpr int kGroup = PluckEngine::kGroup;

    // The base of a kernel that works on each recursion on its own: one group a step in
    // every build, and nothing that ends the pass.
    struct EachRecursionKernel
    {
        static constexpr int kWaysPlain = 1;
        static constexpr int kWaysAvx2 = 1;
        static constexpr int kWaysAvx512 = 1;

        template <typename V, typename Args>
        TAVLO_LANES_INLINE void finish (const Args&)
        {
        }
    };

    // Whether a kernel declares kHalfLastGroup = true.
    template <typename Kernel, typename = void>
    struct TakesHalfLastGroup : std::false_type
    {
    };

    template <typename Kernel>
    struct TakesHalfLastGroup<Kernel, std::void_t<decltype (Kernel::kHalfLastGroup)>> : std::bool_constant<Kernel::kHalfLastGroup>
    {
    };

    // One step of exactly `count` groups, 1 <= count <= most, the last of them half
    // when halfLast and the kernel takes that.
    template <typename Kernel, typename V, int most, bool first, int ways = 1>
    TAVLO_LANES_INLINE void runStep (const typename Kernel::Args& a, int offset, int count, bool halfLast)
    {
        if constexpr (ways < most)
        {
            if (count != ways)
                return runStep<Kernel, V, most, first, ways + 1> (a, offset, count, halfLast);
        }

        if constexpr (TakesHalfLastGroup<Kernel>::value)
        {
            if (halfLast)
                return Kernel::template run<V, ways, first, true> (a, offset);
        }

        Kernel::template run<V, ways, first> (a, offset);
    }

    // At least one group. Steps of `ways` groups; what is left over joins the last
    // step rather than running alone, where one group's few recursions would wait on
    // each other's latency.
    template <typename Kernel, typename V, int ways>
    TAVLO_LANES_INLINE void runBy (const typename Kernel::Args& a, int groups, bool halfLast)
    {
        constexpr int most = 2 * ways - 1;

        if (groups <= most)
        {
            runStep<Kernel, V, most, true> (a, 0, groups, halfLast);
        }
        else
        {
            Kernel::template run<V, ways, true> (a, 0);
            int g = ways;

            for (; groups - g > most; g += ways)
                Kernel::template run<V, ways, false> (a, g * kGroup);

            runStep<Kernel, V, most, false> (a, g * kGroup, groups - g, halfLast);
        }

        Kernel::template finish<V> (a);
    }

    template <typename Kernel>
    void runPlain (const typename Kernel::Args& a, int groups, bool halfLast)
    {
        runBy<Kernel, Lanes2, Kernel::kWaysPlain> (a, groups, halfLast);
    }

    template <typename Kernel>
    __attribute__ ((target ("avx2"))) void runAvx2 (const typename Kernel::Args& a, int groups, bool halfLast)
    {
        runBy<Kernel, Lanes4, Kernel::kWaysAvx2> (a, groups, halfLast);
    }

    template <typename Kernel>
    __attribute__ ((target ("avx512f"))) void runAvx512 (const typename Kernel::Args& a, int groups, bool halfLast)
    {
        runBy<Kernel, Lanes8, Kernel::kWaysAvx512> (a, groups, halfLast);
    }

    template <typename Kernel>
    inline void run (PluckEngine::Kernels kernels, const typename Kernel::Args& a, int groups, bool halfLast = false)
    {
        switch (kernels)
        {
            case PluckEngine::Kernels::avx512: runAvx512<Kernel> (a, groups, halfLast); break;
            case PluckEngine::Kernels::avx2: runAvx2<Kernel> (a, groups, halfLast); break;
            default: runPlain<Kernel> (a, groups, halfLast); break;
        }
    }
}
