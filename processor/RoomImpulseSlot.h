#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <thread>
#include <utility>

// Hands a finished room response from the thread that built it to the audio thread,
// which passes it on to the convolution right before running it: the convolution must
// not receive a response while it is processing. One response waits at a time; a newer
// one replaces one that was not taken yet. The audio thread's side is a single
// compare-and-swap and never waits; publishers must not overlap (the processor builds
// under a mutex).
class RoomImpulseSlot
{
public:
    // Builder's side. Waits only while the audio thread is in the middle of a take.
    void publish (juce::AudioBuffer<float>&& response, double sampleRate)
    {
        for (;;)
        {
            auto expected = state.load();

            if (expected != taking && state.compare_exchange_weak (expected, writing))
                break;

            std::this_thread::yield();
        }

        // A response that was never taken is freed here, on the builder's thread.
        buffer = std::move (response);
        rate = sampleRate;
        state.store (full);
    }

    // Audio thread's side: calls use (buffer&&, rate) when a response waits, and says
    // whether it did. No allocation here; the buffer is moved on.
    template <typename Use>
    bool take (Use&& use)
    {
        int expected = full;

        if (! state.compare_exchange_strong (expected, taking))
            return false;

        use (std::move (buffer), rate);
        state.store (empty);
        return true;
    }

    bool isPending() const noexcept { return state.load() == full; }

private:
    enum State : int
    {
        empty,
        writing,
        full,
        taking
    };

    std::atomic<int> state { empty };
    juce::AudioBuffer<float> buffer;
    double rate = 0.0;
};
