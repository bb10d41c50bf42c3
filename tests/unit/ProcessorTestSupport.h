#pragma once

// Small helpers shared by the processor tests: driving blocks, reading the waveform
// ring, setting parameters as a host does, and a second engine that renders the
// same calls for comparison.
#include "ProcessorTestAccess.h"

#include <cmath>
#include <memory>
#include <vector>

namespace tavlo_test
{
    inline std::unique_ptr<TavloProcessor> makeProcessor (double sampleRate = 48000.0, int blockSize = 512, int channels = 2)
    {
        auto processor = std::make_unique<TavloProcessor>();

        if (channels == 1)
        {
            juce::AudioProcessor::BusesLayout layout;
            layout.outputBuses.add (juce::AudioChannelSet::mono());
            processor->setBusesLayout (layout);
        }

        processor->prepareToPlay (sampleRate, blockSize);
        return processor;
    }

    inline juce::AudioBuffer<float> runBlock (TavloProcessor& processor, int numSamples, juce::MidiBuffer& midi, int channels = 2)
    {
        juce::AudioBuffer<float> buffer (channels, numSamples);
        buffer.clear();
        processor.processBlock (buffer, midi);
        return buffer;
    }

    inline juce::AudioBuffer<float> runBlock (TavloProcessor& processor, int numSamples, int channels = 2)
    {
        juce::MidiBuffer midi;
        return runBlock (processor, numSamples, midi, channels);
    }

    inline juce::MidiBuffer midiAt (const juce::MidiMessage& message, int position)
    {
        juce::MidiBuffer midi;
        midi.addEvent (message, position);
        return midi;
    }

    inline juce::MidiMessage controller (int number, int value)
    {
        return juce::MidiMessage::controllerEvent (1, number, value);
    }

    // The last `count` samples of the waveform ring, oldest first.
    inline std::vector<float> ringTail (const TavloProcessor& processor, int count)
    {
        const int end = processor.waveWritePos.load();
        std::vector<float> out ((size_t) count);

        for (int j = 0; j < count; ++j)
            out[(size_t) j] = processor.waveRing[(end - count + j) & (TavloProcessor::kWaveSize - 1)].load();

        return out;
    }

    inline void setParameter (TavloProcessor& processor, int index, float value)
    {
        auto* parameter = processor.parameterPointers[index];
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    // Every sample finite and within the limiter's ceiling (NaN fails the comparison).
    inline bool allWithinCeiling (const juce::AudioBuffer<float>& buffer)
    {
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                if (! (std::abs (buffer.getSample (c, i)) <= LookaheadLimiter::kCeiling))
                    return false;
        return true;
    }

    inline float rawValue (const TavloProcessor& processor, int index)
    {
        return processor.rawValues[index]->load();
    }

    // An engine prepared like the processor's, with the parameter values a first block
    // would copy, rendering into a stereo record of its own.
    struct ReferenceEngine
    {
        explicit ReferenceEngine (const TavloProcessor& processor, double sampleRate = 48000.0)
        {
            engine->prepare (sampleRate);

            for (int i = 0; i < Param::count; ++i)
                engine->p[i] = (double) rawValue (processor, i);
        }

        void render (int numSamples)
        {
            const auto start = left.size();
            left.resize (start + (size_t) numSamples);
            right.resize (start + (size_t) numSamples);
            engine->process (left.data() + start, right.data() + start, numSamples);
        }

        // The capture the processor keeps of the same samples: (left + right) / 2.
        std::vector<float> monoTail (int count) const
        {
            std::vector<float> out ((size_t) count);
            const auto start = left.size() - (size_t) count;

            for (size_t j = 0; j < (size_t) count; ++j)
                out[j] = (left[start + j] + right[start + j]) * 0.5f;

            return out;
        }

        std::unique_ptr<PluckEngine> engine = std::make_unique<PluckEngine>();
        std::vector<float> left, right;
    };

    inline bool allZero (const std::vector<float>& v, size_t from = 0, size_t to = (size_t) -1)
    {
        for (size_t i = from; i < std::min (to, v.size()); ++i)
            if (v[i] != 0.0f)
                return false;

        return true;
    }

    inline float velocityOf (int velocityByte)
    {
        return juce::MidiMessage::noteOn (1, 60, (juce::uint8) velocityByte).getFloatVelocity();
    }
}
