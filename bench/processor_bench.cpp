// Speed of the whole processBlock (engine, room, compressor, make-up gain, body
// equaliser, limiter, meters) at full polyphony, and of the room convolution alone.
//   BM_ProcessBlock/block:N   one host block of N samples, stereo, no MIDI;
//   BM_Room/block:N           the processor's own room convolution on N samples,
//                             its response loaded: divide its time by the row above
//                             for the room's share of the block.
#include "BenchLoad.h"

#include "processor/TavloProcessor.h"
#include "tests/unit/ProcessorTestAccess.h"

#include <chrono>
#include <memory>
#include <thread>

using namespace benchload;

namespace
{
    constexpr int kRoomWaitBlocks = 4000;   // about a second of 2 ms waits at most

    // A prepared processor whose room response has reached the convolution (its loader
    // thread installs it a little after the first blocks) and whose crossfade is over,
    // its engine at full load.
    std::unique_ptr<TavloProcessor> makeProcessorAtFullLoad (int block)
    {
        auto processor = std::make_unique<TavloProcessor>();
        processor->prepareToPlay (kRate, block);
        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;

        processor->processBlock (buffer, midi);

        for (int i = 0; i < kRoomWaitBlocks && tavlo_test::inside (*processor).outputChain().getRoomImpulseLength() == 0; ++i)
        {
            processor->processBlock (buffer, midi);
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }

        // The crossfade into the new response lasts a few blocks.
        for (int i = 0; i < 200; ++i)
            processor->processBlock (buffer, midi);

        for (int i = 0; i < PluckEngine::NV; ++i)
            tavlo_test::inside (*processor).engine().noteOn (PluckEngine::LO + i, 1.0);

        holdFullLoad (tavlo_test::inside (*processor).engine());
        return processor;
    }

    void BM_ProcessBlock (benchmark::State& state)
    {
        const int block = static_cast<int> (state.range (0));
        auto processor = makeProcessorAtFullLoad (block);
        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;

        for (auto _ : state)
        {
            processor->processBlock (buffer, midi);
            benchmark::DoNotOptimize (buffer.getReadPointer (0));
            benchmark::ClobberMemory();
        }

        reportRealTime (state, block);
        state.counters["osc"] = tavlo_test::inside (*processor).engine().nOsc;
        state.counters["ir"] = (double) tavlo_test::inside (*processor).outputChain().getRoomImpulseLength();
    }

    void BM_Room (benchmark::State& state)
    {
        const int block = static_cast<int> (state.range (0));
        auto processor = makeProcessorAtFullLoad (block);
        juce::AudioBuffer<float> source (2, block);
        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        processor->processBlock (source, midi);
        const juce::ScopedNoDenormals noDenormals;

        // Every call convolves the same fresh block of the instrument, as in processBlock.
        for (auto _ : state)
        {
            buffer.makeCopyOf (source, true);
            juce::dsp::AudioBlock<float> audio (buffer);
            tavlo_test::inside (*processor).chain().room().process (juce::dsp::ProcessContextReplacing<float> (audio));
            benchmark::ClobberMemory();
        }

        reportRealTime (state, block);
        state.counters["ir"] = (double) tavlo_test::inside (*processor).outputChain().getRoomImpulseLength();
    }
}

BENCHMARK (BM_ProcessBlock)->Apply (blockSizes)->Apply (minAndMax);
BENCHMARK (BM_Room)->Apply (blockSizes)->Apply (minAndMax);
