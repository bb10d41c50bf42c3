/*
 * Builds the engine with NV default voices and prepares it at 48 kHz. prepare restores the default
 * parameters, the seed and all voice, body and noise state, then rebuilds the comb, soundboard and
 * sympathetic bank.
 */
#include "engine/PluckEngine.h"

namespace
{
    constexpr uint32_t kSeedAfterPrepare = 7;
}

PluckEngine::PluckEngine()
    : voices (NV)
{
    symList.reserve (kSymListReserve);
    prepare (48000.0);
}

PluckEngine::~PluckEngine() = default;

void PluckEngine::prepare (double sampleRate)
{
    sr = sampleRate;

    for (int i = 0; i < kNumParams; ++i)
        p[i] = kParameterSpecs[i].defaultValue;

    // With the seed reset, the same notes played after prepare draw the same numbers.
    seed = kSeedAfterPrepare;

    for (auto& v : voices)
        v = Voice();

    pedal = false;

    for (int i = 0; i < kNumBodyModes; ++i)
        bs1[i] = bs2[i] = 0.0;

    excEnv = nzEnv = excLp = excLp2 = excLp3 = excLevel = 0.0;
    lastNote = -1;
    nAct = nOsc = 0;

    prepareComb();
    prepareSoundboard();
    buildSymp();
}
