#include "processor/RoomImpulseSynth.h"

#include <cmath>

// Every expression below is written in the order that fixes its rounding; the build
// turns off fused multiply-add, so each step is its own double operation and the
// response is identical on every build.

namespace
{
    constexpr double kLowpassSweepHz = 9000.0;
    constexpr double kLowpassFloorHz = 600.0;
    constexpr double kLowpassSweepRate = -2.2;
    constexpr double kTailDecayRate = -6.9;   // -60 dB at T60
    constexpr double kOnsetSeconds = -0.012;
    constexpr double kTailScale = 0.5;
    constexpr double kReflectionBaseSeconds = 0.004;
    constexpr double kReflectionSpreadSeconds = 0.05;   // times the size
    constexpr double kReflectionJitterSeconds = 0.01;
    constexpr double kReflectionDecaySeconds = -0.04;

    void synthesiseChannel (float* out, int numSamples, double size, double sampleRate,
                            double t60, RoomImpulse::Random& random)
    {
        const double twoPi = 2.0 * juce::MathConstants<double>::pi;

        // Noise tail through a one-pole low-pass whose cutoff falls as the tail decays.
        double y = 0.0;
        for (int i = 0; i < numSamples; ++i)
        {
            const double t = (double) i / sampleRate;
            const double u = random.next();
            const double fc = kLowpassSweepHz * std::exp ((kLowpassSweepRate * t) / t60) + kLowpassFloorHz;
            const double a = std::exp ((-twoPi * fc) / sampleRate);
            y = (1.0 - a) * ((2.0 * u - 1.0) - y) + y;
            out[i] = (float) ((1.0 - std::exp (t / kOnsetSeconds)) * (std::exp ((kTailDecayRate * t) / t60) * y) * kTailScale);
        }

        // Early reflections; two that land on one sample add up.
        for (int r = 0; r < RoomImpulse::kNumReflections; ++r)
        {
            const double u1 = random.next();
            const double u2 = random.next();
            const double t = (u2 * kReflectionJitterSeconds) + ((u1 * (kReflectionSpreadSeconds * size)) + kReflectionBaseSeconds);
            const int k = (int) std::floor (t * sampleRate);
            const double u3 = random.next();

            if (k < numSamples)
            {
                const double u4 = random.next();
                double amplitude = 0.25 + 0.5 * u4;
                if (u3 < 0.5)
                    amplitude = -amplitude;
                out[k] = out[k] + (float) (std::exp (t / kReflectionDecaySeconds) * amplitude);
            }
        }

        // Unit energy.
        double energy = 0.0;
        for (int i = 0; i < numSamples; ++i)
            energy += (double) out[i] * (double) out[i];
        if (! (energy > 0.0))
            energy = 1.0;

        const double g = 1.0 / std::sqrt (energy);
        for (int i = 0; i < numSamples; ++i)
            out[i] = (float) ((double) out[i] * g);
    }
}

double RoomImpulse::decayTime (double size) noexcept
{
    return (2.6 * size) * size + 0.4;
}

int RoomImpulse::length (double size, double sampleRate) noexcept
{
    return (int) std::floor ((1.2 * decayTime (size) + 0.05) * sampleRate);
}

juce::AudioBuffer<float> synthesiseRoomImpulse (double size, double sampleRate)
{
    const double t60 = RoomImpulse::decayTime (size);
    const int numSamples = RoomImpulse::length (size, sampleRate);

    juce::AudioBuffer<float> response (2, numSamples);
    RoomImpulse::Random random;

    for (int channel = 0; channel < 2; ++channel)
        synthesiseChannel (response.getWritePointer (channel), numSamples, size, sampleRate, t60, random);

    return response;
}
