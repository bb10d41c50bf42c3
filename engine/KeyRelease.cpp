/*
 * Releases keys and follows the sustain pedal, fading voices to zero gain when damping is on and
 * the pedal is up; panic stops every voice and clears the shared resonator states.
 */
#include "engine/PluckEngine.h"
#include "engine/ScalarMath.h"

#include <algorithm>

namespace
{
    constexpr double kDampTime = 0.06;   // s, time constant of a damped string's fade
    constexpr double kDampOn = 0.5;      // "damp" at or above this: key up damps
}

void PluckEngine::noteOff (int note)
{
    for (auto& v : voices)
    {
        if (v.active && v.note == note && v.held)
        {
            v.held = false;

            if (p[Param::damp] >= kDampOn && ! pedal)
                damp (v);
        }
    }
}

void PluckEngine::sustain (bool down)
{
    pedal = down;

    if (down || ! (p[Param::damp] >= kDampOn))
        return;

    // Voices whose gT is already 0 are fading out, so they are skipped.
    for (auto& v : voices)
        if (v.active && ! v.held && v.gT > 0.0)
            damp (v);
}

void PluckEngine::damp (Voice& voice)
{
    voice.gT = 0.0;
    // Per-sample smoothing step toward gT: at 48000 Hz it is 1 - e^(-1/2880), about 3.5e-4.
    voice.gk = 1.0 - ScalarMath::exp (-1.0 / (kDampTime * sr));
}

void PluckEngine::panic()
{
    for (auto& v : voices)
        v.active = false;

    std::fill (bs1, bs1 + kNumBodyModes, 0.0);
    std::fill (bs2, bs2 + kNumBodyModes, 0.0);
    excEnv = 0.0;
    nzEnv = 0.0;
    std::fill (sy1.begin(), sy1.end(), 0.0);
    std::fill (sy2.begin(), sy2.end(), 0.0);
}
