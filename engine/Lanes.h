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
