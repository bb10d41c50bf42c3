/*
 * Starts a plucked note: voices already on that pitch glide out, a free or stolen voice is chosen,
 * and the velocity becomes a strength, a layer weight and a quiet offset. Two kernels then turn
 * the filled partial table into each oscillator's amplitude, ring time and frequency, and from
 * those into the recursions' coefficients. The results pass through the pluck scratch arrays,
 * component by component, then packed to the sounding oscillators, then scattered into the voice
 * by oscillator index.
 */
#include "engine/PluckKernels.h"
#include "engine/ScalarMath.h"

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
    constexpr double kSettleCents = 9.0;
    constexpr double kSettleFullBelow = 64.0;
    constexpr double kSettleNoneFrom = 74.0;
    constexpr double kPanSpread = 0.85;
    constexpr double kPluckPointAtRest = 0.45;   // fraction of the string plucked at "pos" 0
    constexpr double kPluckPointSpan = 0.4;      // and how much nearer the end at 1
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
            sum += std::abs (ScalarMath::sine (kPi * (k + 1) * b));
        }

        combAvg[k] = sum / kCombPoints;
    }
}

// Returns the first inactive voice. Otherwise the steal kernel scores the NV / kGroup = 2 groups,
// and the lowest score wins; ties go to the earliest voice, since only a strictly lower score
// replaces the best.
int PluckEngine::pickVoice() const
{
    for (int i = 0; i < NV; ++i)
        if (! voices[i].active)
            return i;

    static_assert (NV % kGroup == 0, "the voices fill whole groups");
    double g[NV], peak[NV], age[NV], score[NV];

    for (int i = 0; i < NV; ++i)
    {
        g[i] = voices[i].g;
        peak[i] = voices[i].peak;
        age[i] = voices[i].age;
    }

    GroupKernels::run<PluckKernels::StealScoreKernel> (kernels, { g, peak, age, 2.0 * sr, score }, NV / kGroup);
    int best = 0;
    double bestScore = kNoScore;

    for (int i = 0; i < NV; ++i)
    {
        if (score[i] < bestScore)
        {
            bestScore = score[i];
            best = i;
        }
    }

    return best;
}

// Constant-power pan of a string: low strings lean left, high strings right.
void PluckEngine::panFor (int note, double width, double& left, double& right)
{
    // x runs from -1 at note 48 to 1 at note 96, scaled by width and 0.85, and a runs from 0 to
    // pi/2. The gains keep left^2 + right^2 = 2 and are both 1 at note 72. For note 48 at width 1:
    // x = -0.85, left ≈ 1.404, right ≈ 0.166.
    const double x = std::clamp ((note - 72) / 24.0, -1.0, 1.0) * width * kPanSpread;
    const double a = (x + 1.0) * kPi / 4.0;
    left = std::sqrt (2.0) * ScalarMath::cosine (a);
    right = std::sqrt (2.0) * ScalarMath::sine (a);
}

void PluckEngine::noteOn (int note, double velocity)
{
    if (note < LO || note > HI)
        return;

    // About 0.00174 at 48 kHz; re-plucked voices take it as gk.
    const double fadeK = 1.0 - ScalarMath::exp (-1.0 / (kRepluckFadeTime * sr));

    for (auto& v : voices)
    {
        // The old voice heads for gain 0 under note -2. It stays active, so pickVoice will not
        // hand it out as free, but it no longer matches this note.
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
    // The exponent is 2 at velCurve 0, 1 at 0.5 and 0.5 at 1. At the default 0.22 it is about
    // 1.47, so velocity 0.5 gives vc ≈ 0.36.
    const double vc = ScalarMath::pow (vel, ScalarMath::exp2 ((0.5 - p[Param::velCurve]) * 2.0));
    // The weight is 0 at vc 0.3 and 1 at vc 1 when brightness is 0.5. Brightness shifts it by up
    // to ±0.4, and the clamp lets the blend extrapolate past both layers; vc 0.36 gives about
    // 0.086.
    const double w = std::clamp ((vc - kSoftVc) / kLoudSpan + (p[Param::bright] - 0.5) * kBrightShift, kMinW, kMaxW);
    // vc 0.03 gives -24 dB; the 0.01 floor limits the drop to about -35.4 dB.
    const double quiet = vc < kSoftVc ? 20.0 * ScalarMath::log10 (std::max (vc, kMinVelocity) / kSoftVc) * kQuietScale : 0.0;
    const double f0 = p[Param::tuneA] * ScalarMath::exp2 ((note - 69) / 12.0);
    const double ny = kNyquistShare * sr;
    // The pluck point moves from 0.45 of the string at pos 0 to 0.05 at pos 1; depth is 0 at pos 0
    // and reaches 1 at pos 0.25.
    const double pb = kPluckPointAtRest - kPluckPointSpan * p[Param::pos];
    const double depth = std::min (1.0, 4.0 * p[Param::pos]);

    // The generator's three draws of every partial, in the order that decides the sound.
    for (int k = 0; k < K; ++k)
        for (auto& draws : pluckDraws)
            draws[k] = rnd();

    int j = 0;
    double x = 0.0;
    PartialLookup::anchorPair (note, j, x);
    const auto& table = PartialLookup::filled().v;
    const PluckKernels::PartialKernel::Args partials { { table[j][0][0], table[j][1][0], table[j + 1][0][0], table[j + 1][1][0] },
                                                       w,
                                                       x,
                                                       f0,
                                                       p[Param::vary],
                                                       pb,
                                                       depth,
                                                       p[Param::beat],
                                                       quiet,
                                                       p[Param::decay],
                                                       ny,
                                                       pluckDraws[0],
                                                       combAvg,
                                                       pluckA0,
                                                       pluckA,
                                                       pluckT60,
                                                       pluckHz };
    GroupKernels::run<PluckKernels::PartialKernel> (kernels, partials, kPartialsPadded / kGroup);

    // The energies before and after the comb, in oscillator order, and the sounding
    // oscillators gathered, so that only they are started.
    double e0 = 0.0;
    double e1 = 0.0;
    int live = 0;

    for (int o = 0; o < NOSC; ++o)
    {
        const int at = (o % 2) * kPartialsPadded + o / 2;
        e0 += pluckA0[at] * pluckA0[at];
        e1 += pluckA[at] * pluckA[at];
        // Every oscillator is written at slot live, but live advances only past a nonzero
        // amplitude, so the next oscillator overwrites a silent one's entry. e0 counts every
        // oscillator.
        pluckLive[live] = o;
        pluckLiveA[live] = pluckA[at];
        pluckLiveT60[live] = pluckT60[at];
        pluckLiveHz[live] = pluckHz[at];
        live += pluckA[at] != 0.0 ? 1 : 0;
    }

    // For example, 37 sounding oscillators give 3 groups, and amplitudes 37 to 47 are zeroed.
    const int liveGroups = (live + kGroup - 1) / kGroup;
    std::fill (pluckLiveA + live, pluckLiveA + liveGroups * kGroup, 0.0);

    // If the comb halves the energy, norm is about 1.414; with nothing sounding, norm is 1.
    const double norm = e1 > 0.0 ? std::sqrt (e0 / e1) : 1.0;

    // The settle amount is full at note 64 and below and falls linearly to nothing at 74. Note 69
    // with settle 1 and vc 1 gives 4.5 cents, so cf ≈ 1.0026.
    voice.cents = p[Param::settle] * kSettleCents * std::clamp ((kSettleNoneFrom - note) / (kSettleNoneFrom - kSettleFullBelow), 0.0, 1.0) * ScalarMath::pow (vc, 1.5);
    const double cf = ScalarMath::exp2 (voice.cents / 1200.0);

    panFor (note, p[Param::width], voice.panL, voice.panR);

    if (liveGroups > 0)
    {
        const PluckKernels::OscillatorStartKernel::Args starts { pluckLiveA, pluckLiveT60, pluckLiveHz, norm, cf, sr, pluckEnv,
                                                                 pluckWB, pluckR, pluckC, pluckR2, pluckY2, pluckRb };
        GroupKernels::run<PluckKernels::OscillatorStartKernel> (kernels, starts, liveGroups);
    }

    // Silent oscillators hold 0; the peak sums the amplitudes in oscillator order.
    for (auto* field : { voice.c, voice.r2, voice.y1, voice.y2, voice.env, voice.wB, voice.rr, voice.rb })
        std::fill (field, field + NOSC, 0.0);

    double peak = 0.0;

    for (int j = 0; j < live; ++j)
    {
        const int o = pluckLive[j];
        voice.c[o] = pluckC[j];
        voice.r2[o] = pluckR2[j];
        voice.y2[o] = pluckY2[j];
        voice.env[o] = pluckEnv[j];
        voice.wB[o] = pluckWB[j];
        voice.rr[o] = pluckR[j];
        voice.rb[o] = pluckRb[j];
        peak += pluckEnv[j];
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

    // The noise falls 0.6 dB per note below 72, floored at -12 dB: note 62 gives about 0.50 of the
    // peak, and notes at or below 52 give about 0.25.
    const double nz = peak * ScalarMath::exp10 (std::clamp ((note - 72) * kNoiseDbPerNote, kNoiseMinDb, 0.0) / 20.0);
    // A softer pluck keeps the louder noise still decaying (excLevel times excEnv); both envelopes
    // then restart at 1.
    excLevel = std::max (excLevel * excEnv, nz);
    excEnv = 1.0;
    nzEnv = 1.0;

    lastNote = note;
}
