#pragma once

// Invariants shared by the fuzz targets on the processor. A broken invariant ends the
// run with a message, so libFuzzer keeps the input that broke it.
#include "processor/TavloProcessor.h"
#include "tests/unit/ProcessorTestAccess.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace tavlo_fuzz
{
    // Low, so the room response is short and a block with the convolution costs little
    // under the sanitizers; the chain and its ceiling do not depend on the rate.
    constexpr double kSampleRate = 16000.0;
    constexpr int kPreparedBlock = 64;
    constexpr int kCheckBlock = 64;

    [[noreturn]] inline void fail (const char* what, double value = 0.0)
    {
        std::fprintf (stderr, "invariant broken: %s (%g)\n", what, value);
        std::abort();
    }

    inline void check (bool holds, const char* what, double value = 0.0)
    {
        if (! holds)
            fail (what, value);
    }

    // JUCE's message manager must exist before any processor. Never destroyed: JUCE's
    // shutdown list is a static of its own, gone before ours would go at exit.
    inline void initialiseJuce()
    {
        static const auto* juce = new juce::ScopedJuceInitialiser_GUI();
        juce::ignoreUnused (juce);
    }

    // Made once per process and kept to the end, like JUCE itself.
    inline TavloProcessor& sharedProcessor()
    {
        static auto* const processor = []
        {
            initialiseJuce();
            auto* p = new TavloProcessor();
            p->prepareToPlay (kSampleRate, kPreparedBlock);
            return p;
        }();
        return *processor;
    }

    inline void checkParametersInRange (const TavloProcessor& processor)
    {
        for (int i = 0; i < Param::count; ++i)
        {
            const double v = processor.rawValues[i]->load();
            check (std::isfinite (v) && v >= kParameterSpecs[i].min && v <= kParameterSpecs[i].max,
                   kParameterSpecs[i].id, v);
        }
    }

    // What the audio thread hands the engine must be finite and in range, whatever the
    // parameters themselves hold.
    inline void checkEngineParameters (TavloProcessor& processor)
    {
        for (int i = 0; i < Param::count; ++i)
        {
            const double v = tavlo_test::inside (processor).engine().p[i];
            check (std::isfinite (v) && v >= kParameterSpecs[i].min && v <= kParameterSpecs[i].max,
                   "engine parameter out of range", v);
        }
    }

    inline void checkOutput (const juce::AudioBuffer<float>& buffer, int numSamples)
    {
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            for (int i = 0; i < numSamples; ++i)
            {
                const float s = buffer.getSample (c, i);
                check (std::isfinite (s) && std::abs (s) <= LookaheadLimiter::kCeiling, "output sample", s);
            }
    }

    // One stereo block through the whole chain; its output must be finite and within
    // the limiter's ceiling.
    // The timer's tick first: it publishes controller values and rebuilds the room
    // response for a changed size, as it would have done before the block.
    inline void renderAndCheck (TavloProcessor& processor, juce::MidiBuffer& midi, int numSamples = kCheckBlock, int channels = 2)
    {
        processor.timerCallback();
        juce::AudioBuffer<float> buffer (channels, numSamples);
        buffer.clear();
        processor.processBlock (buffer, midi);
        checkOutput (buffer, numSamples);
        checkEngineParameters (processor);
    }

    inline void renderAndCheck (TavloProcessor& processor)
    {
        juce::MidiBuffer midi;
        renderAndCheck (processor, midi);
    }
}
