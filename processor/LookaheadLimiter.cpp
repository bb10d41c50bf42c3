/*
 * Applies a stereo look-ahead limit in four steps. Each input sample's required gain is written
 * into a ring of window slots. The ring's minimum is then stored per sample, and the average of
 * those minima over the window sets the gain to aim at. The output gain drops to that aim at once
 * and rises back with a one-pole release. Output is read from the slot written lookahead samples
 * earlier, so gain reductions start before the peak that caused them reaches the output.
 */
#include "processor/LookaheadLimiter.h"

#include <algorithm>
#include <cmath>
#include <limits>

void LookaheadLimiter::prepare (const juce::dsp::ProcessSpec& spec)
{
    // At 48 kHz, 0.0015 s rounds to 72 samples of look-ahead and a window of 73, and the max keeps
    // at least one sample at very low rates.
    lookahead = (int32_t) std::max (1L, std::lround (kLookaheadSeconds * spec.sampleRate));
    window = lookahead + 1;
    ceiling = kCeiling;
    // One-pole coefficient for the 0.1 s release: at 48 kHz it is 1 - exp(-1/4800), about 0.000208
    // per sample.
    releaseCoeff = 1.0f - std::exp (-1.0f / ((float) spec.sampleRate * kReleaseSeconds));
    reset();
}

void LookaheadLimiter::reset()
{
    delayL.assign ((size_t) window, 0.0f);
    delayR.assign ((size_t) window, 0.0f);
    targetGain.assign ((size_t) window, 1.0f);
    minGain.assign ((size_t) window, 1.0f);

    writePos = 0;
    reducedCount = 0;
    gain = 1.0f;
}

void LookaheadLimiter::process (float* left, float* right, int numSamples)
{
    if (window == 0)
        return;

    // Smallest gain a target may take: keeps every target in (0, 1] even for peaks so
    // large that ceiling / peak would underflow.
    constexpr float kSmallestGain = std::numeric_limits<float>::min();

    const auto size = (size_t) window;
    float* const targets = targetGain.data();
    float* const minima = minGain.data();

    // Re-summed every block so rounding cannot build up across blocks.
    double sum = 0.0;
    for (size_t j = 0; j < size; ++j)
        sum += minima[j];

    for (int i = 0; i < numSamples; ++i)
    {
        const float xl = left[i];
        const float xr = right != nullptr ? right[i] : xl;

        const float peak = std::max (std::abs (xr), std::abs (xl));
        const float t = peak > ceiling ? std::max (ceiling / peak, kSmallestGain) : 1.0f;

        const auto slot = (size_t) writePos;
        // reducedCount tracks how many slots hold a target below 1, so the full minimum scan below
        // runs only while some slot is reducing.
        reducedCount += (t < 1.0f ? 1 : 0) - (targets[slot] < 1.0f ? 1 : 0);
        targets[slot] = t;
        delayL[slot] = xl;
        delayR[slot] = xr;

        float m = 1.0f;
        if (reducedCount > 0)
            for (size_t j = 0; j < size; ++j)
                m = std::min (m, targets[j]);

        // Replaces this slot's old minimum with the new one in the running sum, so the sum stays
        // equal to the total over all slots.
        sum += (double) (m - minima[slot]);
        minima[slot] = m;

        const float aim = std::min (1.0f, (float) (sum / (double) window));

        // A lower aim is taken at once, so reductions are never smoothed; a higher aim is
        // approached by releaseCoeff of the gap per sample.
        if (gain > aim)
            gain = aim;
        else
            gain = gain + (aim - gain) * releaseCoeff;

        const int32_t next = writePos + 1 == window ? 0 : writePos + 1;

        // Slot next was last written lookahead samples ago and is overwritten on the next sample,
        // so it is the oldest delayed sample; the result is also clamped to plus or minus the
        // ceiling.
        left[i] = std::clamp (gain * delayL[(size_t) next], -ceiling, ceiling);
        if (right != nullptr)
            right[i] = std::clamp (delayR[(size_t) next] * gain, -ceiling, ceiling);

        writePos = next;
    }
}
