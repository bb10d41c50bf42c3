// The lowest sample rate the processor accepts is the lowest at which every stage of the
// chain is stable and finite, found by sweeping the rates below and above it stage by
// stage; from there up the processor plays and reports its latency.
#include "ProcessorTestSupport.h"
#include "processor/BodyEq.h"
#include "processor/RoomImpulseSynth.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <string>
#include <thread>
#include <vector>

using namespace tavlo_test;

namespace
{
    constexpr int kBlock = 512;
    constexpr double kSeconds = 4.0;

    bool allFinite (const juce::AudioBuffer<float>& buffer, float limit = std::numeric_limits<float>::max())
    {
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                if (! (std::abs (buffer.getSample (c, i)) <= limit))
                    return false;
        return true;
    }

    // The equaliser's coefficients as JUCE makes them in single precision: both poles
    // strictly inside the unit circle (the stability triangle of a second-order section).
    bool bodyEqStable (double rate)
    {
        const auto coefficients = makeBodyEqCoefficients (rate);
        const float* c = coefficients->getRawCoefficients();   // b0 b1 b2 a1 a2, a0 = 1

        for (int i = 0; i < 5; ++i)
            if (! std::isfinite (c[i]))
                return false;

        return std::abs (c[4]) < 1.0f && std::abs (c[3]) < 1.0f + c[4];
    }

    // Every note at full velocity, a few seconds of it.
    juce::AudioBuffer<float> engineOutput (double rate)
    {
        auto engine = std::make_unique<PluckEngine>();
        engine->prepare (rate);
        for (int i = 0; i < Param::count; ++i)
            engine->p[i] = kParameterSpecs[i].defaultValue;
        for (int note = PluckEngine::LO; note <= PluckEngine::HI; ++note)
            engine->noteOn (note, 1.0);

        const int length = std::max (4 * kBlock, (int) (kSeconds * rate));
        juce::AudioBuffer<float> out (OutputChain::kChannels, length);

        for (int start = 0; start < length; start += kBlock)
            engine->process (out.getWritePointer (0, start), out.getWritePointer (1, start), std::min (kBlock, length - start));

        return out;
    }

    // The engine's output with full-scale noise on top, so that every frequency reaches
    // the equaliser even where the strings are silent, through the whole chain with the
    // largest room fully wet: finite and within the limiter's ceiling.
    bool chainStaysFinite (OutputChain& chain, double rate, juce::AudioBuffer<float> signal, bool withRoom)
    {
        juce::Random random (7);
        for (int c = 0; c < signal.getNumChannels(); ++c)
            for (int i = 0; i < signal.getNumSamples(); ++i)
                signal.addSample (c, i, random.nextFloat() * 2.0f - 1.0f);

        chain.prepare ({ rate, (juce::uint32) kBlock, (juce::uint32) OutputChain::kChannels });
        chain.setWet (1.0f);
        if (withRoom)
        {
            chain.publishRoomImpulse (synthesiseRoomImpulse (1.0, rate), rate);

            const int roomLength = RoomImpulse::length (1.0, rate);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);
            juce::AudioBuffer<float> silence (OutputChain::kChannels, 1);

            while (chain.getRoomImpulseLength() != roomLength && std::chrono::steady_clock::now() < deadline)
            {
                silence.clear();
                juce::dsp::AudioBlock<float> block (silence);
                chain.process (juce::dsp::ProcessContextReplacing<float> (block));
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            }

            if (chain.getRoomImpulseLength() != roomLength)
                return false;
        }

        for (int start = 0; start < signal.getNumSamples(); start += kBlock)
        {
            juce::dsp::AudioBlock<float> block (signal);
            auto part = block.getSubBlock ((size_t) start, (size_t) std::min (kBlock, signal.getNumSamples() - start));
            chain.process (juce::dsp::ProcessContextReplacing<float> (part));
        }

        return allFinite (signal, LookaheadLimiter::kCeiling);
    }

    // The first stage that fails at the rate, or nothing. The room's convolution is
    // loaded on a thread of JUCE's, which takes a while: the chain has it at every
    // two-hundredth rate and around the lowest accepted one.
    std::string failingStage (OutputChain& chain, int rate)
    {
        const bool withRoom = rate % 200 == 0 || std::abs (rate - TavloProcessor::kMinSampleRate) <= 3.0;

        if (! bodyEqStable (rate))
            return "body equaliser";

        const auto engine = engineOutput (rate);
        if (! allFinite (engine))
            return "engine";

        if (! allFinite (synthesiseRoomImpulse (1.0, rate)))
            return "room response";

        if (! chainStaysFinite (chain, rate, engine, withRoom))
            return "output chain";

        return {};
    }
}

TEST (LowSampleRates, TheLowestAcceptedRateIsTheLowestAtWhichEveryStageWorks)
{
    // Every whole rate up to 1200 Hz, then coarser to the old lower bound.
    std::vector<int> rates;
    for (int rate = 1; rate <= 1200; ++rate)
        rates.push_back (rate);
    for (int rate = 1500; rate <= 8000; rate += 500)
        rates.push_back (rate);

    // One chain, prepared anew at each rate: a new one would start and end a loader
    // thread of its own every time.
    auto chain = std::make_unique<OutputChain>();
    int lowestFromWhichAllWork = 0;
    std::string belowIt;

    for (auto rate = rates.rbegin(); rate != rates.rend(); ++rate)
    {
        const auto stage = failingStage (*chain, *rate);

        if (! stage.empty())
        {
            belowIt = stage;
            break;
        }

        lowestFromWhichAllWork = *rate;
    }

    EXPECT_EQ ((double) lowestFromWhichAllWork, TavloProcessor::kMinSampleRate);
    EXPECT_EQ (belowIt, "body equaliser");
}

TEST (LowSampleRates, LatencyIsTheLookAheadAtEveryAcceptedRate)
{
    struct Case
    {
        double rate;
        int latency;
    };

    for (const auto c : { Case { TavloProcessor::kMinSampleRate, 1 }, Case { 500.0, 1 }, Case { 999.0, 1 }, Case { 1000.0, 2 },
                          Case { 7999.0, 12 }, Case { 22050.0, 33 }, Case { 44100.0, 66 }, Case { 48000.0, 72 },
                          Case { 96000.0, 144 } })
    {
        SCOPED_TRACE (c.rate);
        auto processor = makeProcessor (c.rate, kBlock);
        EXPECT_EQ (inside (*processor).preparedSampleRate(), c.rate);
        EXPECT_EQ (processor->getLatencySamples(), c.latency);

        // The lowest note's fundamental lies below 0.45 times every accepted rate.
        auto midi = midiAt (juce::MidiMessage::noteOn (1, PluckEngine::LO, (juce::uint8) 127), 0);
        bool sound = false, within = true;

        for (int block = 0; block < 8; ++block)
        {
            const auto out = runBlock (*processor, kBlock, midi);
            midi.clear();
            sound = sound || out.getMagnitude (0, kBlock) > 0.0f;
            within = within && allWithinCeiling (out);
        }

        EXPECT_TRUE (sound);
        EXPECT_TRUE (within);
    }
}
