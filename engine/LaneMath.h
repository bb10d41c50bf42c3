/*
 * Each function applies the C library routine to every lane in turn, so a lane's result equals the
 * scalar call on that lane's value; the lane type changes only how many calls are made, not the
 * values.
 */
#pragma once

// Stand-in for the engine's own lane maths: the C library's functions, lane by lane,
// so that the pluck's lanes can be checked against the old serial code bit for bit.
#include "engine/Lanes.h"

#include <cmath>
#include <type_traits>

namespace LaneMath
{
    // The lane count is sizeof (V) / sizeof (double), so a vector of four doubles makes four
    // calls; plain double cannot be indexed and takes the single-call branch.
    template <typename V, typename F>
    TAVLO_LANES_INLINE void eachLane (V& out, const V& x, F f)
    {
        if constexpr (std::is_same_v<V, double>)
            out = f (x);
        else
            for (int l = 0; l < static_cast<int> (sizeof (V) / sizeof (double)); ++l)
                out[l] = f (x[l]);
    }

    template <typename V>
    TAVLO_LANES_INLINE void exp (V& out, const V& x)
    {
        eachLane (out, x, [] (double a)
                  { return std::exp (a); });
    }

    template <typename V>
    TAVLO_LANES_INLINE void exp2 (V& out, const V& x)
    {
        eachLane (out, x, [] (double a)
                  { return std::pow (2.0, a); });
    }

    template <typename V>
    TAVLO_LANES_INLINE void exp10 (V& out, const V& x)
    {
        eachLane (out, x, [] (double a)
                  { return std::pow (10.0, a); });
    }

    template <typename V>
    TAVLO_LANES_INLINE void log (V& out, const V& x)
    {
        eachLane (out, x, [] (double a)
                  { return std::log (a); });
    }

    template <typename V>
    TAVLO_LANES_INLINE void log10 (V& out, const V& x)
    {
        eachLane (out, x, [] (double a)
                  { return std::log10 (a); });
    }

    template <typename V>
    TAVLO_LANES_INLINE void sine (V& out, const V& x)
    {
        eachLane (out, x, [] (double a)
                  { return std::sin (a); });
    }

    template <typename V>
    TAVLO_LANES_INLINE void cosine (V& out, const V& x)
    {
        eachLane (out, x, [] (double a)
                  { return std::cos (a); });
    }

    template <typename V>
    TAVLO_LANES_INLINE void sineCosine (V& s, V& c, const V& x)
    {
        // Two separate library calls, so each result is the same as sine or cosine called alone.
        sine (s, x);
        cosine (c, x);
    }

    template <typename V>
    TAVLO_LANES_INLINE void pow (V& out, const V& x, const V& y)
    {
        // pow takes two inputs, so it pairs lane l of x with lane l of y rather than going through
        // eachLane.
        if constexpr (std::is_same_v<V, double>)
            out = std::pow (x, y);
        else
            for (int l = 0; l < static_cast<int> (sizeof (V) / sizeof (double)); ++l)
                out[l] = std::pow (x[l], y[l]);
    }
}
