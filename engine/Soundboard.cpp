/*
 * Copies the body modes' coefficients and ring state, and the knock and finger-noise exciter, into
 * the stereo output one sample at a time. prepareSoundboard turns each mode's frequency and ring
 * time at the current sr into c and r2. runSoundboard reads those coefficients and the shared
 * state bs1, bs2 and the exciter envelopes. It adds the same signal to both channels.
 */
#include "engine/PluckEngine.h"
#include "engine/TwoPole.h"

namespace
{
    // The knock envelope falls by e^(-1 / (kKnockTime sr)) a sample; at 48 kHz that is a time
    // constant of 120 samples.
    constexpr double kKnockTime = 0.0025;    // s, knock envelope time constant
    // Once both envelopes are at or below it, runSoundboard takes its cheaper branch: no noise, no
    // drive, only ringing.
    constexpr double kExciterFloor = 1e-5;   // the noise stage runs while an envelope is above it
    constexpr double kMidCorner = 1800.0;    // Hz, low-passes of the noise
    constexpr double kHighCorner = 5000.0;
}

// Each entry is a mode frequency in Hz and its T60 in seconds, as polesFor takes them.
const PluckEngine::BodyMode PluckEngine::kBodyModes[kNumBodyModes] = {
    { 123.0, 0.3 },
    { 226.0, 0.6 },
    { 322.0, 0.6 },
    { 363.0, 0.45 },
    { 466.0, 0.5 },
    { 492.0, 0.6 },
    { 568.0, 0.8 },
    { 750.0, 0.6 },
    { 855.0, 0.5 },
    { 981.0, 0.5 },
};

void PluckEngine::prepareSoundboard()
{
    for (int i = 0; i < kNumBodyModes; ++i)
    {
        // For example, 123 Hz and 0.3 s at 48 kHz give r = exp(-6.9 / 14400), about 0.99952.
        const auto poles = TwoPole::polesFor (TwoPole::angularStep (kBodyModes[i].freqHz, sr), kBodyModes[i].t60, sr);
        bc[i] = poles.c;
        br2[i] = poles.r2;
    }
}

// Knock and finger noise while the exciter is awake, then the soundboard resonators,
// driven by the knock or ringing on.
void PluckEngine::runSoundboard (int n)
{
    // The recursions work on local copies, written back at the end, so either branch carries the
    // modes' ring into the next call.
    double s1[kNumBodyModes];
    double s2[kNumBodyModes];

    for (int i = 0; i < kNumBodyModes; ++i)
    {
        s1[i] = bs1[i];
        s2[i] = bs2[i];
    }

    if (excEnv > kExciterFloor || nzEnv > kExciterFloor)
    {
        // These are per-sample decay factors and one-pole low-pass coefficients, 1 - e^(-2π fc /
        // sr).
        const double dEx = ScalarMath::exp (-1.0 / (kKnockTime * sr));
        const double dNz = ScalarMath::exp (-1.0 / (EX_T * sr));
        const double kLp = 1.0 - ScalarMath::exp (-2.0 * kPi * kMidCorner / sr);
        const double kLp2 = 1.0 - ScalarMath::exp (-2.0 * kPi * kHighCorner / sr);
        const double fk = FINGER_K * p[Param::pluck];
        const double bodyG = BODY_G * p[Param::body];
        const double pluckG = PLUCK_G * fk;
        const double whiteG = WHITE_G * fk;
        const double midG = MID_G * fk;

        for (int s = 0; s < n; ++s)
        {
            const double u = rnd();
            const double w0 = (2.0 * u - 1.0) * excLevel;
            const double w = w0 * nzEnv;
            // excLp filters the knock-shaped noise to drive the body. excLp2 and excLp3 filter the
            // finger noise, which goes straight to the output.
            excLp += (w0 * excEnv - excLp) * kLp;
            excLp2 += (w - excLp2) * kLp2;
            excLp3 += (w - excLp3) * kLp;
            const double drive = excLp * bodyG;
            double bsum = 0.0;

            for (int i = 0; i < kNumBodyModes; ++i)
            {
                const double y = bc[i] * s1[i] - br2[i] * s2[i] + drive;
                s2[i] = s1[i];
                s1[i] = y;
                bsum += y;
            }

            const double out = bsum + excLp2 * pluckG + w * whiteG + excLp3 * midG;
            outL[s] += out;
            outR[s] += out;
            // The envelopes decay after the sample, so the first sample of a pluck sees their full
            // level.
            excEnv *= dEx;
            nzEnv *= dNz;
        }
    }
    else
    {
        // The exciter is asleep, so the modes ring on undriven.
        for (int s = 0; s < n; ++s)
        {
            double bsum = 0.0;

            for (int i = 0; i < kNumBodyModes; ++i)
            {
                const double y = bc[i] * s1[i] - br2[i] * s2[i];
                s2[i] = s1[i];
                s1[i] = y;
                bsum += y;
            }

            outL[s] += bsum;
            outR[s] += bsum;
        }
    }

    for (int i = 0; i < kNumBodyModes; ++i)
    {
        bs1[i] = s1[i];
        bs2[i] = s2[i];
    }
}
