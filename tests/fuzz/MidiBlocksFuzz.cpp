// What a host does to the audio path: blocks of any length (zero, longer than
// prepared), 0 to 4 channels, raw MIDI bytes at any position, parameter writes of any
// float (NaN and infinities included), timer ticks and new preparations. After every
// block the output is finite and within the ceiling, and every value the engine holds
// is finite and in range.
#include "FuzzChecks.h"
#include "FuzzEntry.h"

using namespace tavlo_fuzz;

namespace
{
    constexpr int kMaxOperations = 24;
    constexpr int kMaxBlock = 1200;
    constexpr int kMaxChannels = 4;
    constexpr int kMaxEventsPerBlock = 8;
    constexpr int kMaxSamplesPerInput = 4096;
    constexpr double kRates[] = { 16000.0, 22050.0, 24000.0 };
    // Tiny prepared blocks are correct but make the convolution crawl under the
    // sanitizers (one partition per few samples): the fuzzer would stall on them.
    constexpr int kPreparedBlocks[] = { 32, 64, 128, 256 };

    // Reads bytes off the input; past its end everything reads as zero.
    struct Input
    {
        const uint8_t* data;
        size_t size;
        size_t pos = 0;

        bool done() const { return pos >= size; }
        uint8_t byte() { return pos < size ? data[pos++] : 0; }
        int u16()
        {
            const int hi = byte();
            return (hi << 8) | byte();
        }

        float anyFloat()
        {
            uint32_t bits = 0;
            for (int k = 0; k < 4; ++k)
                bits = (bits << 8) | byte();
            float f;
            std::memcpy (&f, &bits, sizeof f);
            return f;
        }
    };

    void runBlock (TavloProcessor& processor, Input& in, int& samplesLeft)
    {
        const int n = std::min (in.u16() % (kMaxBlock + 1), samplesLeft);
        const int channels = in.byte() % (kMaxChannels + 1);
        const int events = in.byte() % (kMaxEventsPerBlock + 1);
        samplesLeft -= n;

        juce::MidiBuffer midi;
        for (int e = 0; e < events; ++e)
        {
            const int position = in.u16() % (n + 8);
            const uint8_t bytes[3] = { in.byte(), in.byte(), in.byte() };
            midi.addEvent (bytes, 3, position);
        }

        juce::AudioBuffer<float> buffer (channels, n);
        buffer.clear();
        processor.processBlock (buffer, midi);
        checkOutput (buffer, n);
        checkEngineParameters (processor);
    }
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& processor = sharedProcessor();
    Input in { data, size };
    int samplesLeft = kMaxSamplesPerInput;

    for (int op = 0; op < kMaxOperations && ! in.done(); ++op)
    {
        switch (in.byte() % 8)
        {
            case 0:
            case 1:
            case 2:
            case 3:
                runBlock (processor, in, samplesLeft);
                break;
            case 4:
            case 5:
            {
                auto* parameter = processor.parameterPointers[in.byte() % Param::count];
                parameter->setValueNotifyingHost (in.anyFloat());
                break;
            }
            case 6:
                processor.timerCallback();
                break;
            default:
                processor.prepareToPlay (kRates[in.byte() % std::size (kRates)],
                                         kPreparedBlocks[in.byte() % std::size (kPreparedBlocks)]);
                break;
        }
    }

    // The next block after any input must be clean too.
    renderAndCheck (processor);
    return 0;
}
