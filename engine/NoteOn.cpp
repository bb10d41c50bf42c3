#include "engine/PluckEngine.h"
#include "engine/TwoPole.h"

#include <algorithm>
#include <cmath>

namespace
{
    constexpr double kRepluckFadeTime = 0.012;   // s, gain glide of a re-plucked string
    constexpr double kMinVelocity = 0.01;
    constexpr double kSoftVc = 0.3;     // pluck strength of the soft measurement
    constexpr double kLoudSpan = 0.7;   // from it to the loud one at 1
    constexpr double kBrightShift = 0.8;
    constexpr double kMinW = -0.3;
    constexpr double kMaxW = 1.2;
    constexpr double kQuietScale = 1.2;
    constexpr double kSilentDb = -120.0;   // oscillators quieter than this stay silent
    constexpr double kJitterDb = 2.5;
    constexpr double kBeatSpread = 0.4;   // component 2 lies 0.8..1.2 beats away
    constexpr double kCombFloor = 0.05;
    constexpr double kMinComb = 0.03;
    constexpr double kMaxComb = 4.0;
    constexpr double kSettleCents = 9.0;
    constexpr double kSettleFullBelow = 64.0;
    constexpr double kSettleNoneFrom = 74.0;
    constexpr double kPanSpread = 0.85;
    constexpr double kPluckPointAtRest = 0.45;   // fraction of the string plucked at "pos" 0
    constexpr double kPluckPointSpan = 0.4;      // and how much nearer the end at 1
    constexpr double kMinOscillatorT60 = 0.02;
    constexpr double kNoiseDbPerNote = 0.6;
    constexpr double kNoiseMinDb = -12.0;
    constexpr double kNoScore = 1e9;

    // Plucks between these fractions of the string's length are what the measured
    // table stands for; note on applies a position relative to their average comb.
    constexpr double kCombFrom = 0.3;
    constexpr double kCombSpan = 0.2;
    constexpr int kCombPoints = 41;
}

void PluckEngine::prepareComb()
{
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
}

int PluckEngine::pickVoice() const
{
    for (int i = 0; i < NV; ++i)
        if (! voices[i].active)
            return i;

    int best = 0;
    double bestScore = kNoScore;

    for (int i = 0; i < NV; ++i)
    {
        const Voice& v = voices[i];
        const double score = v.g * v.peak * std::exp (-v.age / (2.0 * sr));

        if (score < bestScore)
        {
            bestScore = score;
            best = i;
        }
    }

    return best;
}

// Constant-power pan of a string: low strings lean left, high strings right.
void PluckEngine::panFor (int note, double width, double& left, double& right)
{
    const double x = std::clamp ((note - 72) / 24.0, -1.0, 1.0) * width * kPanSpread;
    const double a = (x + 1.0) * kPi / 4.0;
    left = std::sqrt (2.0) * std::cos (a);
    right = std::sqrt (2.0) * std::sin (a);
}

void PluckEngine::noteOn (int note, double velocity)
{
    if (note < LO || note > HI)
        return;

    const double fadeK = 1.0 - std::exp (-1.0 / (kRepluckFadeTime * sr));

    for (auto& v : voices)
    {
        if (v.active && v.note == note)
        {
            v.gT = 0.0;
            v.gk = fadeK;
            v.note = -2;
        }
    }

    Voice& voice = voices[pickVoice()];

    // A NaN velocity plays as the softest pluck rather than poisoning the voice.
    const double vel = velocity >= kMinVelocity ? std::min (velocity, 1.0) : kMinVelocity;
    const double vc = std::pow (vel, std::pow (2.0, (0.5 - p[Param::velCurve]) * 2.0));
    const double w = std::clamp ((vc - kSoftVc) / kLoudSpan + (p[Param::bright] - 0.5) * kBrightShift, kMinW, kMaxW);
    const double quiet = vc < kSoftVc ? 20.0 * std::log10 (std::max (vc, kMinVelocity) / kSoftVc) * kQuietScale : 0.0;
    const double f0 = p[Param::tuneA] * std::pow (2.0, (note - 69) / 12.0);
    const double ny = kNyquistShare * sr;
    const double pb = kPluckPointAtRest - kPluckPointSpan * p[Param::pos];
    const double depth = std::min (1.0, 4.0 * p[Param::pos]);
    const double vary = p[Param::vary];
    const double decay = p[Param::decay];
    const double beat = p[Param::beat];
    double e0 = 0.0;
    double e1 = 0.0;

    for (int k = 0; k < K; ++k)
    {
        const int kk = k + 1;
        partial (note, w, k, lv);
        const double f = f0 * kk * lv[PartialRow::stretch];
        const double u1 = rnd();
        const double u2 = rnd();
        const double u3 = rnd();
        const double jit = (2.0 * u1 - 1.0) * vary * kJitterDb;

        double comb = 1.0;

        if (depth > 0.0)
            comb = std::pow ((std::abs (std::sin (kPi * kk * pb)) + kCombFloor) / (combAvg[k] + kCombFloor), depth);

        comb = std::clamp (comb, kMinComb, kMaxComb);

        // Component 2 lies a beat away from component 1, above or below it.
        const double sign = u2 < 0.5 ? -1.0 : 1.0;
        const double fr = f + sign * lv[PartialRow::beat] * beat * (0.8 + kBeatSpread * u3);
        const double levels[2] = { lv[PartialRow::level1], lv[PartialRow::level2] };
        const double ringTimes[2] = { lv[PartialRow::ringTime1], lv[PartialRow::ringTime2] };
        const double freqs[2] = { f, fr };

        for (int component = 0; component < 2; ++component)
        {
            const int o = 2 * k + component;
            const double d = levels[component] + quiet + jit;

            if (d < kSilentDb || freqs[component] >= ny)
            {
                oA[o] = 0.0;
                continue;
            }

            const double a0 = std::pow (10.0, d / 20.0);
            oA[o] = a0 * comb;
            oT[o] = ringTimes[component] * decay;
            oF[o] = freqs[component];
            e0 += a0 * a0;
            e1 += oA[o] * oA[o];
        }
    }

    const double norm = e1 > 0.0 ? std::sqrt (e0 / e1) : 1.0;

    voice.cents = p[Param::settle] * kSettleCents * std::clamp ((kSettleNoneFrom - note) / (kSettleNoneFrom - kSettleFullBelow), 0.0, 1.0) * std::pow (vc, 1.5);
    const double cf = std::pow (2.0, voice.cents / 1200.0);

    panFor (note, p[Param::width], voice.panL, voice.panR);

    double peak = 0.0;

    for (int o = 0; o < NOSC; ++o)
    {
        if (oA[o] == 0.0)
        {
            voice.c[o] = voice.r2[o] = voice.y1[o] = voice.y2[o] = voice.env[o] = 0.0;
            continue;
        }

        const double a = oA[o] * norm;
        const double wb = TwoPole::angularStep (oF[o], sr);
        const double wr = wb * cf;
        const auto poles = TwoPole::polesFor (wr, std::max (oT[o], kMinOscillatorT60), sr);
        const double r = poles.radius;
        voice.wB[o] = wb;
        voice.rr[o] = r;
        voice.c[o] = poles.c;
        voice.r2[o] = poles.r2;
        voice.y1[o] = 0.0;
        voice.y2[o] = -a / r * std::sin (wr);
        voice.env[o] = a;
        voice.rb[o] = std::pow (r, kEnvelopeStep);
        peak += a;
    }

    // The plucked string's own sympathetic resonators start from rest.
    for (int q = symStart[note - LO]; q < symStart[note - LO + 1]; ++q)
        sy1[q] = sy2[q] = 0.0;

    voice.note = note;
    voice.runStale = true;
    voice.active = true;
    voice.held = true;
    voice.g = 1.0;
    voice.gT = 1.0;
    voice.gk = 0.0;
    voice.age = 0.0;
    voice.peak = peak;

    const double nz = peak * std::pow (10.0, std::clamp ((note - 72) * kNoiseDbPerNote, kNoiseMinDb, 0.0) / 20.0);
    excLevel = std::max (excLevel * excEnv, nz);
    excEnv = 1.0;
    nzEnv = 1.0;

    lastNote = note;
}
