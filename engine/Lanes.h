#pragma once

#include "engine/PluckEngine.h"

// Short vectors of doubles for running independent recursions side by side. GCC's
// vector extension computes lane by lane in IEEE double (and the build contracts
// nothing into fused multiply-adds), so the numbers do not depend on the vector width:
// the kernels come in versions for plain x86-64, AVX2 and AVX-512, the engine runs the
// one its field `kernels` names, and all give the same bits.
//
// The kernels run groups of PluckEngine::kGroup (16) recursions. Every sample of a
// group is summed into an accumulator of 8 doubles, P += (recursions 0..7) + (8..15),
// group after group; sumAccumulator() then folds P in a fixed order. A 2-, 4- and
// 8-lane version of a kernel therefore add the same numbers in the same order.
typedef double Lanes2 __attribute__ ((vector_size (2 * sizeof (double))));
typedef double Lanes4 __attribute__ ((vector_size (4 * sizeof (double))));
typedef double Lanes8 __attribute__ ((vector_size (8 * sizeof (double))));

constexpr int kAccLanes = PluckEngine::kAccLanes;

static_assert (PluckEngine::kGroup == 2 * kAccLanes, "a group is two halves of one accumulator");

// Helpers take and give vectors through references and pointers, never by value, so
// nothing depends on how vectors pass between functions built for different
// instruction sets.
#define TAVLO_LANES_INLINE static inline __attribute__ ((always_inline))

template <typename V>
TAVLO_LANES_INLINE void loadLanes (V& to, const double* from)
{
    __builtin_memcpy (&to, from, sizeof (to));
}

template <typename V>
TAVLO_LANES_INLINE void storeLanes (double* to, const V& from)
{
    __builtin_memcpy (to, &from, sizeof (from));
}

// One sample's accumulator folded to a number.
TAVLO_LANES_INLINE double sumAccumulator (const double* p)
{
    return ((p[0] + p[4]) + (p[1] + p[5])) + ((p[2] + p[6]) + (p[3] + p[7]));
}

// Eight consecutive samples' accumulators folded at once, lane i holding sample i: the
// same adds in the same order as sumAccumulator, with the accumulators transposed on
// the way (pairs of samples, then fours, then all eight).
TAVLO_LANES_INLINE void sumAccumulators8 (Lanes8& x, const double* p)
{
    Lanes8 pairs[4], fours[2];

    // pairs[k]: samples 2k and 2k + 1, each as p0 + p4, p1 + p5, p2 + p6, p3 + p7.
    for (int k = 0; k < 4; ++k)
    {
        Lanes8 a, b;
        loadLanes (a, p + kAccLanes * (2 * k));
        loadLanes (b, p + kAccLanes * (2 * k + 1));
        pairs[k] = __builtin_shufflevector (a, b, 0, 1, 2, 3, 8, 9, 10, 11) + __builtin_shufflevector (a, b, 4, 5, 6, 7, 12, 13, 14, 15);
    }

    // fours[k]: samples 4k to 4k + 3, each as (p0 + p4) + (p1 + p5), (p2 + p6) + (p3 + p7).
    for (int k = 0; k < 2; ++k)
    {
        const Lanes8& a = pairs[2 * k];
        const Lanes8& b = pairs[2 * k + 1];
        fours[k] = __builtin_shufflevector (a, b, 0, 2, 4, 6, 8, 10, 12, 14) + __builtin_shufflevector (a, b, 1, 3, 5, 7, 9, 11, 13, 15);
    }

    x = __builtin_shufflevector (fours[0], fours[1], 0, 2, 4, 6, 8, 10, 12, 14) + __builtin_shufflevector (fours[0], fours[1], 1, 3, 5, 7, 9, 11, 13, 15);
}
