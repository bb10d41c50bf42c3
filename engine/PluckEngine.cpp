#include "engine/PluckEngine.h"
#include "engine/TwoPole.h"

#include <cmath>

namespace
{
    constexpr uint32_t kSeedAfterPrepare = 7;

    // Plucks between these fractions of the string's length are what the measured
    // table stands for; note on applies a position relative to their average comb.
    constexpr double kCombFrom = 0.3;
    constexpr double kCombSpan = 0.2;
    constexpr int kCombPoints = 41;
}

const PluckEngine::BodyMode PluckEngine::kBodyModes[kNumBodyModes] = {
    { 123.0, 0.3 }, { 226.0, 0.6 }, { 322.0, 0.6 }, { 363.0, 0.45 }, { 466.0, 0.5 },
    { 492.0, 0.6 }, { 568.0, 0.8 }, { 750.0, 0.6 }, { 855.0, 0.5 }, { 981.0, 0.5 },
};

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

    seed = kSeedAfterPrepare;

    for (auto& v : voices)
        v = Voice();

    pedal = false;

    for (int i = 0; i < kNumBodyModes; ++i)
        bs1[i] = bs2[i] = 0.0;

    excEnv = nzEnv = excLp = excLp2 = excLp3 = excLevel = 0.0;
    lastNote = -1;
    nAct = nOsc = 0;

    for (int k = 0; k < K; ++k)
    {
        double sum = 0.0;

        for (int j = 0; j < kCombPoints; ++j)
        {
            const double b = kCombFrom + kCombSpan * j / (kCombPoints - 1);
            sum += std::abs (std::sin (kPi * (k + 1) * b));
        }

        combAvg[k] = sum / kCombPoints;
    }

    for (int i = 0; i < kNumBodyModes; ++i)
    {
        const auto poles = TwoPole::polesFor (TwoPole::angularStep (kBodyModes[i].freqHz, sr), kBodyModes[i].t60, sr);
        bc[i] = poles.c;
        br2[i] = poles.r2;
    }

    buildSymp();
}
