#include "engine/PluckEngine.h"
#include "engine/ScalarMath.h"

#include <algorithm>
#include <cmath>

namespace
{
    constexpr double kSettleTime = 0.25;    // s, time constant of the pitch settling
    constexpr double kSettleFloor = 0.02;   // cents at or below which settling stops
    constexpr double kFadeFloor = 1e-3;     // a fading voice whose gain falls below it is dead
}

PluckEngine::Kernels PluckEngine::fastestKernels()
{
    __builtin_cpu_init();

    if (__builtin_cpu_supports ("avx512f"))
        return Kernels::avx512;

    if (__builtin_cpu_supports ("avx2"))
        return Kernels::avx2;

    return Kernels::plain;
}

void PluckEngine::process (float* left, float* right, int numSamples)
{
    const int n = numSamples;

    // A NaN on either side compares unequal, so it rebuilds too.
    if (! (p[Param::tuneA] == symTuneA) || ! (p[Param::decay] == symDecay) || ! (p[Param::width] == symWidth))
        buildSymp();

    std::fill (outL, outL + n, 0.0);
    std::fill (outR, outR + n, 0.0);
    std::fill (mono, mono + n, 0.0);

    const double settleK = ScalarMath::exp (-static_cast<double> (n) / (kSettleTime * sr));
    int act = 0;
    int osc = 0;

    for (auto& v : voices)
    {
        if (! v.active)
            continue;

        ++act;

        if (v.runStale)
            packVoice (v);

        // The run holds exactly the oscillators whose env is not 0.
        if (v.cents > kSettleFloor)
        {
            v.cents = v.cents * settleK;
            retuneVoice (v, ScalarMath::exp2 (v.cents / 1200.0));
        }

        // The running gain of every sample, shared by all oscillators of the voice.
        if (! (v.gk == 0.0 && v.g == 1.0))
        {
            double gg = v.g;

            for (int s = 0; s < n; ++s)
            {
                gg = gg + (v.gT - gg) * v.gk;
                gainRun[s] = gg;
            }
        }

        const int live = renderVoice (v, n);
        osc += live;

        if (v.gk != 0.0)
        {
            if (n > 0)
                v.g = gainRun[n - 1];

            if (v.g < kFadeFloor && v.gT == 0.0)
                v.active = false;
        }

        v.age += n;

        if (live == 0)
            v.active = false;
    }

    runSympathetic (n);
    runSoundboard (n);

    const double gain = 2.0 * (p[Param::vol] * p[Param::vol]);

    for (int s = 0; s < n; ++s)
    {
        left[s] = static_cast<float> (outL[s] * gain);
        right[s] = static_cast<float> (outR[s] * gain);
    }

    nAct = act;
    nOsc = osc;
}
