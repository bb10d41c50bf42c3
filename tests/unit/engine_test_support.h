#pragma once

// Helpers shared by the engine tests.
#include "engine/PluckEngine.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace enginetest
{
    constexpr double kRate = 48000.0;
    constexpr double kTwoPi = 2.0 * PluckEngine::kPi;

    // The generator's state after `steps` draws from `state`, computed apart from the engine.
    inline uint32_t xorshiftAfter (uint32_t state, int steps)
    {
        for (int i = 0; i < steps; ++i)
        {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
        }

        return state;
    }

    // The engine is large (its scratch arrays), so tests keep it on the heap.
    inline std::unique_ptr<PluckEngine> makeEngine (double rate = kRate)
    {
        auto e = std::make_unique<PluckEngine>();
        e->prepare (rate);
        return e;
    }

    struct Stereo
    {
        std::vector<float> left;
        std::vector<float> right;
    };

    // Renders `total` samples in calls of `block`.
    inline Stereo render (PluckEngine& e, int total, int block = 512)
    {
        Stereo out { std::vector<float> (static_cast<size_t> (total)), std::vector<float> (static_cast<size_t> (total)) };

        for (int done = 0; done < total;)
        {
            const int n = total - done < block ? total - done : block;
            e.process (out.left.data() + done, out.right.data() + done, n);
            done += n;
        }

        return out;
    }

    // Frequency in Hz of oscillator o of a voice, without the settling offset.
    inline double oscillatorHz (const PluckEngine::Voice& v, int o, double rate = kRate)
    {
        return v.wB[o] * rate / kTwoPi;
    }

    inline int voiceOf (const PluckEngine& e, int note)
    {
        for (int i = 0; i < PluckEngine::NV; ++i)
            if (e.voices[i].active && e.voices[i].note == note)
                return i;

        return -1;
    }
}
