#pragma once

#include <juce_dsp/juce_dsp.h>

#include <cstdint>
#include <vector>

// Look-ahead brickwall limiter with a -1 dBFS ceiling. The input is delayed by the
// look-ahead, and the gain ramps down in a straight line across that delay so that a
// peak leaves the delay line exactly at the ceiling. Both channels share one gain.
// The look-ahead is also the latency the processor reports.
class LookaheadLimiter
{
public:
    static constexpr double kLookaheadSeconds = 0.0015;
    static constexpr float kCeiling = 0.8912509f;   // 10^(-1/20), -1 dBFS
    static constexpr float kReleaseSeconds = 0.1f;

    // Sizes the window for the spec's rate, then resets.
    void prepare (const juce::dsp::ProcessSpec& spec);

    // Clears the delay lines; gain back to 1. Keeps the window.
    void reset();

    // In place; right is null on a mono bus. Does nothing until prepared.
    void process (float* left, float* right, int numSamples);

    bool isPrepared() const noexcept { return window > 0; }

    // In samples: the delay of the output, the latency to report. 0 until prepared.
    int getLookahead() const noexcept { return (int) lookahead; }


    struct TestAccess;

private:
    friend struct TestAccess;

    int32_t lookahead = 0;
    int32_t window = 0;   // lookahead + 1; 0 = not prepared
    int32_t writePos = 0;
    int32_t reducedCount = 0;   // entries of targetGain below 1
    float ceiling = 1.0f;
    float releaseCoeff = 0.0f;
    float gain = 1.0f;
    std::vector<float> delayL;
    std::vector<float> delayR;
    std::vector<float> targetGain;
    std::vector<float> minGain;
};
