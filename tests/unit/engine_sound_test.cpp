// Whole plucks: every register rings and decays, and no parameter values within
// their ranges make the output anything but finite.
#include "engine_test_support.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace enginetest;

namespace
{
    // Root mean square of `count` samples starting at `from`, summed in double; the caller must
    // keep from + count within the vector and pass a nonzero count, which every test here does
    // with 4800.
    double rms (const std::vector<float>& x, size_t from, size_t count)
    {
        double sum = 0.0;

        for (size_t i = from; i < from + count; ++i)
            sum += static_cast<double> (x[i]) * x[i];

        return std::sqrt (sum / static_cast<double> (count));
    }

    TEST (EngineSound, EveryRegisterRingsAndDecays)
    {
        // A tenth of a second at the default 48 kHz rate that makeEngine prepares.
        const size_t tenth = 4800;

        // Five notes, an octave apart, from 48 up to 96.
        for (int note : { 48, 60, 72, 84, 96 })
        {
            for (double velocity : { 1.0, 0.3 })
            {
                auto e = makeEngine();
                e->noteOn (note, velocity);
                // Three seconds of output from one pluck.
                const auto out = render (*e, 48000 * 3);

                for (size_t i = 0; i < out.left.size(); ++i)
                {
                    ASSERT_TRUE (std::isfinite (out.left[i])) << note << " " << velocity << " " << i;
                    ASSERT_TRUE (std::isfinite (out.right[i])) << note << " " << velocity << " " << i;
                }

                // Level of the first and last tenth of the three seconds, on the left channel.
                const double start = rms (out.left, 0, tenth);
                const double late = rms (out.left, out.left.size() - tenth, tenth);
                EXPECT_GT (start, 1e-3) << note << " " << velocity;
                // The last tenth must fall below half the first, so a note counts as decaying only
                // if it lost more than about 6 dB.
                EXPECT_LT (late, 0.5 * start) << note << " " << velocity;
                // The right channel must sound too; its decay is not checked.
                EXPECT_GT (rms (out.right, 0, tenth), 1e-3) << note << " " << velocity;
            }
        }
    }

    TEST (EngineSound, LouderPlucksAreLouder)
    {
        for (int note : { 48, 72, 96 })
        {
            auto soft = makeEngine();
            auto loud = makeEngine();
            soft->noteOn (note, 0.3);
            loud->noteOn (note, 1.0);
            // Over the first 4800 samples, velocity 1.0 must give more than twice the RMS of
            // velocity 0.3, checked low, middle and high.
            EXPECT_GT (rms (render (*loud, 4800).left, 0, 4800), 2.0 * rms (render (*soft, 4800).left, 0, 4800)) << note;
        }
    }

    // A small generator of its own for parameter sets, independent of the engine's.
    struct Lcg
    {
        // Fixed seed, so every run draws the same parameter sets.
        uint32_t state = 12345u;

        double next()
        {
            // Unsigned arithmetic wraps modulo 2^32.
            state = state * 1664525u + 1013904223u;
            // Dividing by 2^32 maps the state into [0, 1).
            return state / 4294967296.0;
        }
    };

    TEST (EngineSound, StaysFiniteForAnyParameterValuesInRange)
    {
        Lcg lcg;

        // Set 0 puts every parameter at its minimum and every velocity at 0, set 1 puts all at
        // their maximum and 1, and the other 22 sets draw each value at random.
        for (int set = 0; set < 24; ++set)
        {
            for (double rate : { 44100.0, 96000.0 })
            {
                auto e = makeEngine (rate);

                for (int i = 0; i < PluckEngine::kNumParams; ++i)
                {
                    const auto& spec = kParameterSpecs[i];
                    const double pick = set == 0 ? 0.0 : set == 1 ? 1.0
                                                                  : lcg.next();
                    e->p[i] = spec.min + (spec.max - spec.min) * pick;
                }

                // damp is pushed to one end: values from 0.5 up become 1.0, the rest 0.0.
                e->p[Param::damp] = e->p[Param::damp] >= 0.5 ? 1.0 : 0.0;
                // Sustain is held on sets 0, 3, 6 and so on.
                e->sustain (set % 3 == 0);

                // Thirteen notes, 48, 52, … 96, all started at once.
                for (int note = 48; note <= 96; note += 4)
                    e->noteOn (note, set == 0 ? 0.0 : set == 1 ? 1.0
                                                               : lcg.next());

                // Block size grows with the set, from 1000 up to 3300 samples.
                const auto first = render (*e, 9000, 1000 + set * 100);
                // A release under lifted sustain and a very quiet new note, rendered in blocks of
                // 4096.
                e->noteOff (60);
                e->sustain (false);
                e->noteOn (61, 0.01);
                const auto second = render (*e, 20000, 4096);

                for (const auto* out : { &first, &second })
                {
                    for (size_t i = 0; i < out->left.size(); ++i)
                    {
                        ASSERT_TRUE (std::isfinite (out->left[i])) << "set " << set << " at " << i;
                        ASSERT_TRUE (std::isfinite (out->right[i])) << "set " << set << " at " << i;
                    }
                }
            }
        }
    }
}
