/*
 * Feeds the editor's displays from the audio thread. captureWave writes a mono mix into a ring of
 * atomic samples, then publishes the new write position. updateMeters raises a stored output peak
 * and stores a snapshot of engine counts and per-string levels. It also smooths an estimate of
 * processing time against block duration. Readers connect to all of this only through the atomics,
 * and no lock is taken.
 */
#include "processor/TavloProcessor.h"

#include <algorithm>
#include <cmath>

namespace
{
    constexpr int kWaveMask = TavloProcessor::kWaveSize - 1;
    // Display slots 0 to 2 hold the active count, the oscillator count and the last note; slots 3
    // to 7 stay zero, and the levels for notes LO to HI start at slot 8.
    constexpr int kFirstStringSlot = 8;
    constexpr float kLoadStep = 0.05f;   // about 20 blocks to settle
    constexpr float kLoadKeep = 0.95f;

    static_assert ((TavloProcessor::kWaveSize & kWaveMask) == 0, "the ring wraps by masking");
    static_assert (kFirstStringSlot + PluckEngine::HI - PluckEngine::LO + 1 == TavloProcessor::kVizSize,
                   "one display slot per string");
}

void TavloProcessor::captureWave (const float* left, const float* right, int numSamples)
{
    int w = waveWritePos.load();

    if (right != nullptr)
    {
        for (int i = 0; i < numSamples; ++i, w = (w + 1) & kWaveMask)
            waveRing[w].store ((left[i] + right[i]) * 0.5f, std::memory_order_relaxed);
    }
    else
    {
        for (int i = 0; i < numSamples; ++i, w = (w + 1) & kWaveMask)
            waveRing[w].store (left[i], std::memory_order_relaxed);
    }

    // Published after the samples, so a reader that loads it first sees them.
    waveWritePos.store (w);
}

void TavloProcessor::updateMeters (const juce::AudioBuffer<float>& buffer, int numSamples, juce::int64 startTicks)
{
    // The stored peak is only raised here, never lowered: it is loaded, combined with this block's
    // magnitudes, and stored back.
    float peak = outputPeak.load();
    peak = std::max (peak, buffer.getMagnitude (0, 0, numSamples));

    if (buffer.getNumChannels() > 1)
        peak = std::max (peak, buffer.getMagnitude (1, 0, numSamples));

    outputPeak.store (peak);

    // Built aside and stored once, so a reader never catches the zeroed vector.
    float display[kVizSize] = {};
    display[0] = (float) engine.nAct;
    display[1] = (float) engine.nOsc;
    display[2] = (float) engine.lastNote;

    for (const auto& voice : engine.voices)
    {
        if (! voice.active || voice.note < PluckEngine::LO || voice.note > PluckEngine::HI)
            continue;

        const float level = (float) (voice.g * voice.envelopeSum());
        float& slot = display[kFirstStringSlot + voice.note - PluckEngine::LO];

        // When several voices hold the same note, the loudest level fills the slot.
        if (level > slot)
            slot = level;
    }

    for (int i = 0; i < kVizSize; ++i)
        vizValues[i].store (display[i], std::memory_order_relaxed);

    // A block without samples has no duration: the load keeps its value.
    if (numSamples <= 0)
        return;

    const auto elapsed = juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - startTicks);
    // ratio is the processing time divided by the block duration: 1 ms spent on 512 samples at 48
    // kHz (10.67 ms) gives about 0.094.
    const double ratio = elapsed / (numSamples / preparedSampleRate);
    // Exponential smoothing in which each block contributes 5 % of its ratio and the previous load
    // keeps 95 %.
    const float load = kLoadStep * (float) ratio + kLoadKeep * cpuLoad.load();

    // Non-finite results are not stored, so one bad block cannot spoil the smoothed value for
    // later blocks.
    if (std::isfinite (load))
        cpuLoad.store (load);
}
