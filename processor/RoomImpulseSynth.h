#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>

// The synthesised room: per channel a decaying, darkening noise tail with a soft onset
// plus twelve early reflections, scaled to unit energy. A fixed seed makes the response
// a pure function of size and rate; the two channels take consecutive stretches of one
// random sequence, so they differ.
namespace RoomImpulse
{
    constexpr uint32_t kSeed = 99;
    constexpr int kNumReflections = 12;

    // Smallest change of "size" that is worth a new response.
    constexpr double kSizeTolerance = 1e-6;

    // The linear congruential generator of the room noise.
    struct Random
    {
        uint32_t state = kSeed;

        double next() noexcept
        {
            state = 1664525u * state + 1013904223u;
            return (double) state / 4294967296.0;
        }
    };

    // Decay time in seconds: 0.4 s at size 0, 3.0 s at size 1.
    double decayTime (double size) noexcept;

    // Samples per channel for a size and rate.
    int length (double size, double sampleRate) noexcept;
}

// A stereo response of RoomImpulse::length (size, sampleRate) samples per channel.
juce::AudioBuffer<float> synthesiseRoomImpulse (double size, double sampleRate);
