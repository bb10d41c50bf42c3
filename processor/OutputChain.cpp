#include "processor/TavloProcessor.h"

#include "processor/BodyEq.h"

#include <algorithm>
#include <limits>

namespace
{
    constexpr int kChainChannels = 2;
    constexpr double kGainGlideSeconds = 0.05;
    constexpr float kCompressorThresholdDb = -6.0f;
    constexpr float kCompressorRatio = 8.0f;
    constexpr float kCompressorAttackMs = 2.0f;
    constexpr float kCompressorReleaseMs = 200.0f;
    constexpr float kMakeupGain = 1.44f;     // +3.17 dB after the compressor
    constexpr float kDryPerWet = -0.4f;
    constexpr float kWetPerWet = 0.9f;
}

void TavloProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    {
        // A timer build in progress finishes at the old rate; ours below replaces it.
        const std::lock_guard<std::mutex> lock (roomBuildMutex);
        preparedSampleRate = sampleRate;
    }

    engine.prepare (sampleRate);

    for (auto& value : lastApplied)
        value = std::numeric_limits<double>::quiet_NaN();
    fullParameterCopyDue.store (true);

    const int block = std::max (1, maximumExpectedSamplesPerBlock);
    preparedBlockSize = block;
    const juce::dsp::ProcessSpec setup { sampleRate, (juce::uint32) block, (juce::uint32) kChainChannels };

    room.prepare (setup);

    compressor.prepare (setup);
    compressor.setThreshold (kCompressorThresholdDb);
    compressor.setRatio (kCompressorRatio);
    compressor.setAttack (kCompressorAttackMs);
    compressor.setRelease (kCompressorReleaseMs);

    limiter.prepare (sampleRate);
    setLatencySamples (limiter.lookahead);

    bodyEqL.coefficients = makeBodyEqCoefficients (sampleRate);
    bodyEqL.reset();
    bodyEqR.coefficients = makeBodyEqCoefficients (sampleRate);
    bodyEqR.reset();

    roomBuffer.setSize (kChainChannels, block, false, false, false);

    dryGain.reset (sampleRate, kGainGlideSeconds);
    wetGain.reset (sampleRate, kGainGlideSeconds);

    const std::lock_guard<std::mutex> lock (roomBuildMutex);
    roomSizeBuilt.store (-1.0);
    rebuildRoomImpulseLocked();
}

void TavloProcessor::runOutputChain (juce::AudioBuffer<float>& buffer, int numSamples, float* right)
{
    const int n = numSamples;
    float* const left = buffer.getWritePointer (0);

    // 1. Room: a copy of the block through the convolution, mixed back under two glides.
    const float wet = (float) clampToSpec (rawValues[Param::wet]->load(), Param::wet);
    dryGain.setTargetValue (kDryPerWet * wet + 1.0f);
    wetGain.setTargetValue (wet * kWetPerWet);

    // A new response reaches the convolution only here, between two of its process
    // calls. The load call just queues it for the convolution's own loader thread.
    roomSlot.take ([this] (juce::AudioBuffer<float>&& response, double rate)
    {
        room.loadImpulseResponse (std::move (response), rate,
                                  juce::dsp::Convolution::Stereo::yes,
                                  juce::dsp::Convolution::Trim::no,
                                  juce::dsp::Convolution::Normalise::no);
    });

    if (n > 0)
    {
        float* const roomL = roomBuffer.getWritePointer (0);
        float* const roomR = roomBuffer.getWritePointer (1);
        const float* const sourceR = right != nullptr ? right : left;
        std::copy (left, left + n, roomL);
        std::copy (sourceR, sourceR + n, roomR);

        // The convolution's crossfade buffers hold the prepared block size: a longer host
        // block goes through in slices.
        const int slice = std::max (1, preparedBlockSize);
        juce::dsp::AudioBlock<float> roomBlock (roomBuffer);

        for (int start = 0; start < n; start += slice)
        {
            auto part = roomBlock.getSubBlock ((size_t) start, (size_t) std::min (slice, n - start));
            room.process (juce::dsp::ProcessContextReplacing<float> (part));
        }

        // Both glides advance once per sample, also on a mono bus.
        if (right != nullptr)
        {
            for (int i = 0; i < n; ++i)
            {
                const float d = dryGain.getNextValue();
                const float g = wetGain.getNextValue();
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

    // 2. Nothing beyond the stereo pair.
    for (int channel = kChainChannels; channel < buffer.getNumChannels(); ++channel)
        buffer.clear (channel, 0, n);

    // 3. Compressor. Its envelopes exist only once prepared, like the limiter's window.
    const bool prepared = limiter.window > 0;
    const int chainChannels = std::min (kChainChannels, buffer.getNumChannels());

    if (prepared && n > 0)
    {
        auto block = juce::dsp::AudioBlock<float> (buffer).getSubsetChannelBlock (0, (size_t) chainChannels)
                                                          .getSubBlock (0, (size_t) n);
        compressor.process (juce::dsp::ProcessContextReplacing<float> (block));
    }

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
