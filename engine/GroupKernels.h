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
// every build gives the same bits.
#include "engine/Lanes.h"

namespace GroupKernels
{
    constexpr int kGroup = PluckEngine::kGroup;

    // At least one group.
    template <typename Kernel, typename V, int ways>
    TAVLO_LANES_INLINE void runBy (const typename Kernel::Args& a, int groups)
    {
        int g = 0;

        if (groups >= ways)
        {
            Kernel::template run<V, ways, true> (a, 0);
            g = ways;
        }
        else
        {
            Kernel::template run<V, 1, true> (a, 0);
            g = 1;
        }

        for (; g + ways <= groups; g += ways)
            Kernel::template run<V, ways, false> (a, g * kGroup);

        for (; g < groups; ++g)
            Kernel::template run<V, 1, false> (a, g * kGroup);

        Kernel::template finish<V> (a);
    }

    template <typename Kernel>
    void runPlain (const typename Kernel::Args& a, int groups)
    {
        runBy<Kernel, Lanes2, Kernel::kWaysPlain> (a, groups);
    }

    template <typename Kernel>
    __attribute__ ((target ("avx2"))) void runAvx2 (const typename Kernel::Args& a, int groups)
    {
        runBy<Kernel, Lanes4, Kernel::kWaysAvx2> (a, groups);
    }

    template <typename Kernel>
    __attribute__ ((target ("avx512f"))) void runAvx512 (const typename Kernel::Args& a, int groups)
    {
        runBy<Kernel, Lanes8, Kernel::kWaysAvx512> (a, groups);
    }

    template <typename Kernel>
    inline void run (PluckEngine::Kernels kernels, const typename Kernel::Args& a, int groups)
    {
        switch (kernels)
        {
            case PluckEngine::Kernels::avx512: runAvx512<Kernel> (a, groups); break;
            case PluckEngine::Kernels::avx2: runAvx2<Kernel> (a, groups); break;
            default: runPlain<Kernel> (a, groups); break;
        }
    }
}
