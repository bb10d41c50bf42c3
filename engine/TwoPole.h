#pragma once

// The maths of a decaying two-pole resonator y = c y1 - r2 y2, shared by the voices'
// oscillators, the sympathetic strings and the soundboard.
#include "engine/PluckEngine.h"
#include "engine/ScalarMath.h"

namespace TwoPole
{
    // r = exp (-6.9 / (T60 sr)): the amplitude falls by 60 dB (ln 1000) in T60.
    constexpr double kRingToRadius = -6.9;

    struct Poles
    {
        double radius;   // r
        double c;        // 2 r cos w
        double r2;       // r²
    };

    // Angular frequency in radians per sample.
    inline double angularStep (double freqHz, double sampleRate)
    {
        return 2.0 * PluckEngine::kPi * freqHz / sampleRate;
    }

    inline double cosineTerm (double radius, double w)
    {
        return 2.0 * radius * ScalarMath::cosine (w);
    }

    inline Poles polesFor (double w, double t60, double sampleRate)
    {
        const double r = ScalarMath::exp (kRingToRadius / (t60 * sampleRate));
        return { r, cosineTerm (r, w), r * r };
    }
}
