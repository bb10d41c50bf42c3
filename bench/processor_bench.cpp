// Speed of the whole processBlock (engine, room, compressor, make-up gain, body
// equaliser, limiter, meters) at full polyphony, and of the room convolution alone.
//   BM_ProcessBlock/block:N   one host block of N samples, stereo, no MIDI;
//   BM_Room/block:N           the processor's own room convolution on N samples,
//                             its response loaded: divide its time by the row above
//                             for the room's share of the block.
//   BM_NoteBurst/spacing:S    32 note-ons in one 32-sample call over a full load, all
//                             at sample 0 (S 0, a chord) or one a sample (S 1, a
//                             strum); the time is the call's, "worst_us" the dearest
//                             call of the repetition, in the thread's processor time.
// What a large announced maximum block costs:
//   BM_AnnouncedMax/announced:N/load:L
//                             512-sample calls to a processor prepared for N, each
//                             followed by the same call to one prepared for 512; the
//                             time is the former's, "ratio" the former's over the
//                             latter's, both in the thread's processor time. Load 0 plays no note (the output chain alone),
//                             load 1 full polyphony.
//   BM_Setup/announced:N      a new processor's prepareToPlay and the wait until its
//                             room response is in use: "prepare_ms", "ready_ms" (the
//                             time shown), and the heap it took then ("heap_MB") and
//                             at most on the way ("peak_MB").
//   BM_RoomPartition/partition:P/call:C/size:S
//                             a convolution prepared for P samples with the room of
//                             size S percent, fed C-sample calls in slices of at most
//                             P; "ns_per_sample" compares the partitions.
#include "BenchLoad.h"

#include "processor/RoomImpulseSynth.h"
#include "processor/TavloProcessor.h"
#include "tests/unit/ProcessorTestAccess.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <malloc.h>
#include <memory>
#include <thread>

using namespace benchload;

namespace
{
    using Clock = std::chrono::steady_clock;

    constexpr int kRoomWaitBlocks = 4000;         // about a second of 2 ms waits at most
    constexpr int kCallSize = 512;                // the host call of the announced-maximum rows
    constexpr int kCrossfadeSamples = 2 * 2400;   // past the convolution's 50 ms crossfade

    double seconds (Clock::duration d) { return std::chrono::duration<double> (d).count(); }

    // The calling thread's own processor time: on a busy machine it leaves out the time
    // other programs take, which wall-clock time would count against either side.
    double threadSeconds()
    {
        timespec t {};
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
        return (double) t.tv_sec + (double) t.tv_nsec * 1e-9;
    }

    double heapBytes()
    {
        const auto info = mallinfo2();
        return (double) info.uordblks + (double) info.hblkhd;
    }

    int defaultRoomLength() { return RoomImpulse::length (0.4, kRate); }

    // Runs calls until the room response of the default size is in use and the
    // convolution's crossfade into it is over. Calls `afterEach` after every call.
    template <typename AfterEach>
    void runUntilRoomInUse (TavloProcessor& processor, int callSize, AfterEach&& afterEach)
    {
        juce::AudioBuffer<float> buffer (2, callSize);
        juce::MidiBuffer midi;

        for (int i = 0; i < kRoomWaitBlocks && tavlo_test::inside (processor).outputChain().getRoomImpulseLength() != defaultRoomLength(); ++i)
        {
            processor.processBlock (buffer, midi);
            afterEach();
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }

        for (int done = 0; done < kCrossfadeSamples; done += callSize)
        {
            processor.processBlock (buffer, midi);
            afterEach();
        }
    }

    // A processor prepared for `announced` samples whose room response is in use, its
    // engine at full load when asked.
    std::unique_ptr<TavloProcessor> makeProcessor (int announced, int callSize, bool fullLoad)
    {
        auto processor = std::make_unique<TavloProcessor>();
        processor->prepareToPlay (kRate, announced);
        runUntilRoomInUse (*processor, callSize, [] {});

        if (fullLoad)
        {
            for (int i = 0; i < PluckEngine::NV; ++i)
                tavlo_test::inside (*processor).engine().noteOn (PluckEngine::LO + i, 1.0);

            holdFullLoad (tavlo_test::inside (*processor).engine());
        }

        return processor;
    }

    std::unique_ptr<TavloProcessor> makeProcessorAtFullLoad (int block) { return makeProcessor (block, block, true); }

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

        // Every call convolves the same fresh block of the instrument, in the chain's
        // slices, as in processBlock.
        auto& room = tavlo_test::inside (*processor).chain().room();

        for (auto _ : state)
        {
            buffer.makeCopyOf (source, true);
            OutputChain::convolveInSlices (room, juce::dsp::AudioBlock<float> (buffer), block, OutputChain::kRoomSliceSamples);
            benchmark::ClobberMemory();
        }

        reportRealTime (state, block);
        state.counters["ir"] = (double) tavlo_test::inside (*processor).outputChain().getRoomImpulseLength();
    }

    void BM_NoteBurst (benchmark::State& state)
    {
        constexpr int kCall = 32;
        constexpr int kNoteStep = 3;   // coprime to the 49 strings: 32 different notes
        const int spacing = static_cast<int> (state.range (0));
        auto processor = makeProcessorAtFullLoad (kCall);
        auto& engine = tavlo_test::inside (*processor).engine();
        juce::AudioBuffer<float> buffer (2, kCall);
        juce::MidiBuffer burst, midi, none;
        processor->processBlock (buffer, none);
        const auto fullLoad = engine.voices;

        for (int i = 0; i < PluckEngine::NV; ++i)
        {
            const int note = PluckEngine::LO + (i * kNoteStep) % (PluckEngine::HI - PluckEngine::LO + 1);
            burst.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), i * spacing);
        }

        double worst = 0.0;

        // Every call starts from the same full load and the same events, restored
        // untimed: the processor clears the buffer of MIDI, which an instrument hands on.
        for (auto _ : state)
        {
            engine.voices = fullLoad;
            midi = burst;
            const auto start = threadSeconds();
            processor->processBlock (buffer, midi);
            const auto time = threadSeconds() - start;
            benchmark::ClobberMemory();
            worst = std::max (worst, time);
            state.SetIterationTime (time);
        }

        state.counters["worst_us"] = worst * 1e6;
        state.counters["voices"] = engine.nAct;
    }

    void BM_AnnouncedMax (benchmark::State& state)
    {
        const int announced = static_cast<int> (state.range (0));
        const bool fullLoad = state.range (1) != 0;
        auto large = makeProcessor (announced, kCallSize, fullLoad);
        auto small = makeProcessor (kCallSize, kCallSize, fullLoad);
        juce::AudioBuffer<float> buffer (2, kCallSize);
        juce::MidiBuffer midi;
        double largeSeconds = 0.0;
        double smallSeconds = 0.0;

        // Interleaved, so that a busy machine slows both alike.
        for (auto _ : state)
        {
            const auto start = threadSeconds();
            large->processBlock (buffer, midi);
            const auto middle = threadSeconds();
            small->processBlock (buffer, midi);
            const auto end = threadSeconds();
            benchmark::ClobberMemory();

            largeSeconds += middle - start;
            smallSeconds += end - middle;
            state.SetIterationTime (middle - start);
        }

        const auto calls = (double) state.iterations();
        state.counters["large_us"] = largeSeconds / calls * 1e6;
        state.counters["small_us"] = smallSeconds / calls * 1e6;
        state.counters["ratio"] = largeSeconds / smallSeconds;
    }

    void BM_Setup (benchmark::State& state)
    {
        const int announced = static_cast<int> (state.range (0));
        double prepareSeconds = 0.0;
        double readySeconds = 0.0;
        double heap = 0.0;
        double peak = 0.0;

        for (auto _ : state)
        {
            auto processor = std::make_unique<TavloProcessor>();
            const double before = heapBytes();
            double most = before;

            const auto start = Clock::now();
            processor->prepareToPlay (kRate, announced);
            const auto prepared = Clock::now();
            most = std::max (most, heapBytes());
            runUntilRoomInUse (*processor, kCallSize, [&]
                               { most = std::max (most, heapBytes()); });
            const auto ready = Clock::now();

            // The engine replaced by the crossfade is freed on the loader thread.
            std::this_thread::sleep_for (std::chrono::milliseconds (50));

            prepareSeconds += seconds (prepared - start);
            readySeconds += seconds (ready - start);
            heap += heapBytes() - before;
            peak += most - before;
            state.SetIterationTime (seconds (ready - start));
        }

        const auto runs = (double) state.iterations();
        state.counters["prepare_ms"] = prepareSeconds / runs * 1e3;
        state.counters["ready_ms"] = readySeconds / runs * 1e3;
        state.counters["heap_MB"] = heap / runs / 1e6;
        state.counters["peak_MB"] = peak / runs / 1e6;
    }

    void BM_RoomPartition (benchmark::State& state)
    {
        const int partition = static_cast<int> (state.range (0));
        const int call = static_cast<int> (state.range (1));
        const double size = (double) state.range (2) / 100.0;
        const int length = RoomImpulse::length (size, kRate);

        juce::dsp::Convolution room;
        room.prepare ({ kRate, (juce::uint32) partition, 2 });
        room.loadImpulseResponse (synthesiseRoomImpulse (size, kRate), kRate, juce::dsp::Convolution::Stereo::yes,
                                  juce::dsp::Convolution::Trim::no, juce::dsp::Convolution::Normalise::no);

        juce::AudioBuffer<float> source (2, call);
        juce::AudioBuffer<float> buffer (2, call);
        juce::Random random (1);
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < call; ++i)
                source.setSample (channel, i, random.nextFloat() - 0.5f);

        const auto runCall = [&]
        {
            buffer.makeCopyOf (source, true);
            OutputChain::convolveInSlices (room, juce::dsp::AudioBlock<float> (buffer), call, partition);
        };

        for (int i = 0; i < kRoomWaitBlocks && room.getCurrentIRSize() != length; ++i)
        {
            runCall();
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }

        for (int done = 0; done < kCrossfadeSamples; done += call)
            runCall();

        const juce::ScopedNoDenormals noDenormals;

        const auto start = threadSeconds();

        for (auto _ : state)
        {
            runCall();
            benchmark::ClobberMemory();
        }

        state.counters["ns_per_sample"] = (threadSeconds() - start) * 1e9 / ((double) call * (double) state.iterations());
        state.counters["ir"] = (double) room.getCurrentIRSize();
    }

    void announcedMaxima (benchmark::internal::Benchmark* b)
    {
        b->ArgNames ({ "announced", "load" });

        for (const int load : { 0, 1 })
            for (const int announced : { 4096, 65536, 1 << 20 })
                b->Args ({ announced, load });
    }

    void partitions (benchmark::internal::Benchmark* b)
    {
        b->ArgNames ({ "partition", "call", "size" });

        for (const int size : { 40, 100 })
            for (const int call : { 512, 8192 })
                for (const int partition : { 256, 512, 1024, 2048, 4096 })
                    b->Args ({ partition, call, size });
    }
}

BENCHMARK (BM_ProcessBlock)->Apply (blockSizes)->Apply (minAndMax);
BENCHMARK (BM_Room)->Apply (blockSizes)->Apply (minAndMax);
BENCHMARK (BM_NoteBurst)->ArgName ("spacing")->Arg (0)->Arg (1)->UseManualTime()->Unit (benchmark::kMicrosecond)->Apply (minAndMax);
BENCHMARK (BM_AnnouncedMax)->Apply (announcedMaxima)->UseManualTime()->Apply (minAndMax);
BENCHMARK (BM_Setup)->ArgName ("announced")->Arg (512)->Arg (65536)->Arg (1 << 20)->Iterations (3)->UseManualTime()->Unit (benchmark::kMillisecond);
BENCHMARK (BM_RoomPartition)->Apply (partitions)->Apply (minAndMax);
