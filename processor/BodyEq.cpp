/*
 * Builds the body equaliser's peak-cut coefficients for a given sample rate from the constants in
 * BodyEq.
 */
#include "processor/BodyEq.h"

juce::dsp::IIR::Coefficients<float>::Ptr makeBodyEqCoefficients (double sampleRate)
{
    return juce::dsp::IIR::Coefficients<float>::makePeakFilter (sampleRate, BodyEq::kCentreHz,
                                                                BodyEq::kQ, BodyEq::kGainFactor);
}
