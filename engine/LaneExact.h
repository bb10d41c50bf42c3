#pragma once

// Building blocks of the engine's lane maths (LaneExp.h, LaneLog.h, LanePow.h,
// LaneSine.h): the bits of each lane, sums and products carried exactly as two doubles
// (Dekker's splitting, since the build has no fused multiply-adds), and a table look-up
// per lane. Templates over the lane type (double, Lanes2, Lanes4, Lanes8), through
// references, like the helpers of engine/Lanes.h.
#include "engine/Lanes.h"

#include <cstdint>
#include <type_traits>

namespace LaneExact
{
    template <typename V>
    struct BitsOf
    {
        typedef uint64_t type __attribute__ ((vector_size (sizeof (V))));
    };

    template <>
    struct BitsOf<double>
    {
        using type = uint64_t;
    };

    // The IEEE bits of each lane, as unsigned integers (shifts wrap, nothing is undefined).
    template <typename V>
    using Bits = typename BitsOf<V>::type;

    // Added to a double of magnitude below 2^51, rounds it to an integer in the low bits.
    constexpr double kRoundToInteger = 0x1.8p52;
    constexpr uint64_t kRoundToIntegerBits = 0x4338000000000000;
    constexpr uint64_t kOneBits = 0x3ff0000000000000;

    template <typename V>
    TAVLO_LANES_INLINE void toBits (Bits<V>& out, const V& x)
    {
        __builtin_memcpy (&out, &x, sizeof (x));
    }

    template <typename V>
    TAVLO_LANES_INLINE void fromBits (V& out, const Bits<V>& bits)
    {
        __builtin_memcpy (&out, &bits, sizeof (bits));
    }

    // 2^k from t = k + kRoundToInteger, for integers -1022 <= k <= 1023: k sits in the low
    // bits of t, and shifting it into the exponent field drops the rest.
    template <typename V>
    TAVLO_LANES_INLINE void powerOfTwo (V& out, const V& t)
    {
        Bits<V> bits;
        toBits (bits, t);
        bits = (bits << 52) + kOneBits;
        fromBits (out, bits);
    }

    // s + e = a + b exactly (Knuth).
    template <typename V>
    TAVLO_LANES_INLINE void twoSum (V& s, V& e, const V& a, const V& b)
    {
        const V sum = a + b;
        const V bPart = sum - a;
        e = (a - (sum - bPart)) + (b - bPart);
        s = sum;
    }

    // s + e = a + b exactly, where a is 0 or |a| >= |b| (Dekker).
    template <typename V>
    TAVLO_LANES_INLINE void fastTwoSum (V& s, V& e, const V& a, const V& b)
    {
        const V sum = a + b;
        e = b - (sum - a);
        s = sum;
    }

    // hi + lo = x, each of at most 26 significant bits (Veltkamp), for |x| < 2^995.
    template <typename V>
    TAVLO_LANES_INLINE void split (V& hi, V& lo, const V& x)
    {
        const V c = x * 0x1.0000002p27;
        const V h = c - (c - x);
        lo = x - h;
        hi = h;
    }

    // p + e = a b exactly (Dekker), for |a|, |b| < 2^995 and a b clear of underflow.
    template <typename V>
    TAVLO_LANES_INLINE void twoProduct (V& p, V& e, const V& a, const V& b)
    {
        V aHi, aLo, bHi, bLo;
        split (aHi, aLo, a);
        split (bHi, bLo, b);
        const V product = a * b;
        e = (((aHi * bHi - product) + aHi * bLo) + aLo * bHi) + aLo * bLo;
        p = product;
    }

    // out = table[index] in every lane.
    template <typename V>
    TAVLO_LANES_INLINE void lookUp (V& out, const double* table, const Bits<V>& index)
    {
        if constexpr (std::is_same_v<V, double>)
        {
            out = table[index];
        }
        else
        {
            constexpr int width = sizeof (V) / sizeof (double);

            for (int i = 0; i < width; ++i)
                out[i] = table[index[i]];
        }
    }
}
