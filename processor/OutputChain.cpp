/*
 * Runs the output stage that follows the engine. A convolution room is mixed into the dry signal
 * under two gliding gains, and channels past the stereo pair are cleared. The pair then goes
 * through a fixed compressor, make-up gain, a body peak-cut per channel and the look-ahead
 * limiter. The compressor and the limiter act only after prepare. A new room response is stored
 * through roomSlot and handed to the convolution only at the start of a process call.
 */
#include "processor/OutputChain.h"

#include "processor/BodyEq.h"
#include "engine/ParameterSpecs.h"

#include <algorithm>

namespace
{
    constexpr double kGainGlideSeconds = 0.05;
    constexpr float kCompressorThresholdDb = -6.0f;
    constexpr float kCompressorRatio = 8.0f;
    constexpr float kCompressorAttackMs = 2.0f;
    constexpr float kCompressorReleaseMs = 200.0f;
    constexpr float kMakeupGain = 1.44f;   // +3.17 dB after the compressor
    constexpr float kDryPerWet = -0.4f;
    constexpr float kWetPerWet = 0.9f;
}

void OutputChain::prepare (const juce::dsp::ProcessSpec& spec)
{
    const double sampleRate = spec.sampleRate;
    const int block = std::max (1, (int) spec.maximumBlockSize);
    // Slice length for the convolution is at most kRoomSliceSamples and never more than the
    // announced block, and a zero block size counts as 1.
    roomSlice = std::min (block, kRoomSliceSamples);
    const juce::dsp::ProcessSpec setup { sampleRate, (juce::uint32) block, (juce::uint32) kChannels };

    // The room is prepared for roomSlice samples, not the full block, which is why mixRoom feeds
    // it slice by slice.
    room.prepare ({ sampleRate, (juce::uint32) roomSlice, (juce::uint32) kChannels });

    compressor.prepare (setup);
    compressor.setThreshold (kCompressorThresholdDb);
    compressor.setRatio (kCompressorRatio);
    compressor.setAttack (kCompressorAttackMs);
    compressor.setRelease (kCompressorReleaseMs);

    limiter.prepare (setup);

    // Each channel's filter gets its own coefficient object, so the two filters never share
    // coefficients.
    bodyEqL.coefficients = makeBodyEqCoefficients (sampleRate);
    bodyEqL.reset();
    bodyEqR.coefficients = makeBodyEqCoefficients (sampleRate);
    bodyEqR.reset();

    // Allocates the room's working copy at the announced block size, so process resizes it only
    // for larger blocks.
    roomBuffer.setSize (kChannels, block, false, false, false);

    // Both glides last 0.05 s, which is 2400 samples at 48 kHz.
    dryGain.reset (sampleRate, kGainGlideSeconds);
    wetGain.reset (sampleRate, kGainGlideSeconds);
}

void OutputChain::reset()
{
    room.reset();
    compressor.reset();
    limiter.reset();
    bodyEqL.reset();
    bodyEqR.reset();
    roomBuffer.clear();
    // Snaps both glides to their targets, so after a reset no unfinished fade continues.
    dryGain.setCurrentAndTargetValue (dryGain.getTargetValue());
    wetGain.setCurrentAndTargetValue (wetGain.getTargetValue());
}

void OutputChain::setWet (float amount)
{
    // An amount of 0.5, if Param::wet allows it, gives a dry gain of 0.8 and a wet gain of 0.45;
    // an amount of 1 gives 0.6 and 0.9.
    const float wet = (float) clampToSpec (amount, Param::wet);
    dryGain.setTargetValue (kDryPerWet * wet + 1.0f);
    wetGain.setTargetValue (wet * kWetPerWet);
}

void OutputChain::publishRoomImpulse (juce::AudioBuffer<float>&& response, double sampleRate)
{
    // Only stores the response and its rate; the convolution receives it in the next process call.
    roomSlot.publish (std::move (response), sampleRate);
}

void OutputChain::process (const juce::dsp::ProcessContextReplacing<float>& context)
{
    const auto& block = context.getOutputBlock();
    const int n = (int) block.getNumSamples();
    const int numChannels = (int) block.getNumChannels();
    float* const left = block.getChannelPointer (0);
    // On a mono bus right is null, and each later step then works on left alone.
    float* const right = numChannels > 1 ? block.getChannelPointer (1) : nullptr;

    // Grows only when the host sends more than it announced (or before any prepare).
    if (roomBuffer.getNumSamples() < n || roomBuffer.getNumChannels() < kChannels)
        roomBuffer.setSize (kChannels, std::max (n, roomBuffer.getNumSamples()), false, false, true);

    // 1. Room. A new response reaches the convolution only here, between two of its
    // process calls. The load call just queues it for the convolution's own loader thread.
    roomSlot.take ([this] (juce::AudioBuffer<float>&& response, double rate)
                   { room.loadImpulseResponse (std::move (response), rate,
                                               juce::dsp::Convolution::Stereo::yes,
                                               juce::dsp::Convolution::Trim::no,
                                               juce::dsp::Convolution::Normalise::no); });

    // A zero-length block still takes any pending response but skips the room mix.
    if (n > 0)
        mixRoom (left, right, n);

    // 2. Nothing beyond the stereo pair.
    for (int channel = kChannels; channel < numChannels; ++channel)
        block.getSingleChannelBlock ((size_t) channel).clear();

    // 3. Compressor. Its envelopes exist only once prepared, like the limiter's window.
    if (limiter.isPrepared() && n > 0)
        compress (block);

    // 4. Make-up gain.
    juce::FloatVectorOperations::multiply (left, kMakeupGain, n);
    if (right != nullptr)
        juce::FloatVectorOperations::multiply (right, kMakeupGain, n);

    // 5. Body equaliser.
    for (int i = 0; i < n; ++i)
        left[i] = bodyEqL.processSample (left[i]);
    if (right != nullptr)
        for (int i = 0; i < n; ++i)
            right[i] = bodyEqR.processSample (right[i]);

    // 6. Look-ahead limiter.
    limiter.process (left, right, n);
}

// Feeds the convolution consecutive sub-blocks of at most slice samples, so 1000 samples with a
// slice of 512 go as 512 and then 488. slice must be positive, or start never advances.
void OutputChain::convolveInSlices (juce::dsp::Convolution& convolution, const juce::dsp::AudioBlock<float>& block,
                                    int numSamples, int slice)
{
    for (int start = 0; start < numSamples; start += slice)
    {
        auto part = block.getSubBlock ((size_t) start, (size_t) std::min (slice, numSamples - start));
        convolution.process (juce::dsp::ProcessContextReplacing<float> (part));
    }
}

void OutputChain::mixRoom (float* left, float* right, int n)
{
    float* const roomL = roomBuffer.getWritePointer (0);
    float* const roomR = roomBuffer.getWritePointer (1);
    // The convolution is loaded as stereo, so on a mono bus left feeds both of its inputs.
    const float* const sourceR = right != nullptr ? right : left;
    std::copy (left, left + n, roomL);
    std::copy (sourceR, sourceR + n, roomR);

    // The convolution is prepared for slices of at most roomSlice samples (its crossfade
    // buffers hold no more): a longer block goes through slice by slice.
    convolveInSlices (room, juce::dsp::AudioBlock<float> (roomBuffer), n, std::max (1, roomSlice));

    // Both glides advance once per sample, also on a mono bus.
    if (right != nullptr)
    {
        for (int i = 0; i < n; ++i)
        {
            const float d = dryGain.getNextValue();
            const float g = wetGain.getNextValue();
            // With d at 0.8 and g at 0.45, a dry sample of 1.0 and a room sample of 0.5 give
            // 1.025.
            left[i] = left[i] * d + roomL[i] * g;
            right[i] = right[i] * d + roomR[i] * g;
        }
    }
    else
    {
        for (int i = 0; i < n; ++i)
        {
            const float d = dryGain.getNextValue();
            const float g = wetGain.getNextValue();
            left[i] = left[i] * d + roomL[i] * g;
        }
    }
}

void OutputChain::compress (const juce::dsp::AudioBlock<float>& block)
{
    // The compressor sees at most the stereo pair, since any channels past it were already
    // cleared.
    const auto channels = std::min ((size_t) kChannels, block.getNumChannels());
    auto pair = block.getSubsetChannelBlock (0, channels);
    compressor.process (juce::dsp::ProcessContextReplacing<float> (pair));
}
