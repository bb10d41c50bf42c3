#pragma once

#include <juce_dsp/juce_dsp.h>

// The body equaliser: a broad 9.5 dB peak-filter cut around 198 Hz that takes out the
// boxy low-mid build-up of the summed strings.
namespace BodyEq
{
    constexpr float kCentreHz = 198.0f;
    constexpr float kQ = 0.33f;
    constexpr float kGainFactor = 0.33496544f;   // 10^(-9.5/20), -9.5 dB
}

// A new coefficient object on every call, so that two filters never share one.
juce::dsp::IIR::Coefficients<float>::Ptr makeBodyEqCoefficients (double sampleRate);
