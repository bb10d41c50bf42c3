/*
 * Renders one block in the engine's order, with plain loops. ReferenceLoop's call first rebuilds
 * the sympathetic bank if tuneA, decay or width no longer match their sym* copies. It then runs
 * each active voice's oscillators into a mono mix and a panned stereo mix, and drives the
 * sympathetic resonators from the mono signal. After that it adds the exciter and soundboard to
 * both channels and writes float output scaled by volume. It reads and writes the PluckEngine's
 * own fields, so one engine can be driven by this loop or by process. EnvelopeStep keeps one
 * cached envelope factor per oscillator slot across calls.
 */
#pragma once

// The block renderer written out step by step, one oscillator and one resonator at a
// time: the reference that the engine's grouped kernels must match bit for bit, and
// the plain loop the benchmark measures beside them.
#include "engine/LaneCosine.h"
#include "engine/LanePow.h"
#include "engine/PluckEngine.h"
#include "engine/ScalarMath.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace enginetest
{
    // The envelope step rb^(n / 128) of one oscillator (rb > 0), as the engine takes
    // it: ln rb once a pluck (whenever rb changes), the step again only for a new call
    // length.
    class EnvelopeStep
    {
    public:
        // base starts at 0 and rb is always above 0, so the first call always takes the logarithm.
        // A call with the same rb and n does no arithmetic and returns the cached step.
        double of (double rb, int n)
        {
            if (! (rb == base))
            {
                base = rb;
                LaneLog::logExtended (lnHi, lnLo, rb);
                // The cached step belonged to the old logarithm, so length is reset to force the
                // power below even when n is unchanged.
                length = -1;
            }

            if (n != length)
            {
                // n / 128.0 is exact for any int n, since the divisor is a power of two. For
                // example, n = 512 gives an exponent of 4, so step = rb^4.
                LanePow::powOfLog (step, lnHi, lnLo, n / 128.0);
                length = n;
            }

            return step;
        }

    private:
        double base = 0.0;
        // lnHi and lnLo are the pair that logExtended writes for base, and powOfLog reads both.
        double lnHi = 0.0;
        double lnLo = 0.0;
        double step = 1.0;
        int length = -1;
    };

    class ReferenceLoop
    {
    public:
        void operator() (PluckEngine& e, float* left, float* right, int n);

    private:
        // There is one EnvelopeStep per oscillator slot, at voice * NOSC + oscillator. They live
        // as long as the loop object, so their caches carry over from one call to the next.
        std::vector<EnvelopeStep> steps = std::vector<EnvelopeStep> (static_cast<size_t> (PluckEngine::NV * PluckEngine::NOSC));
    };

    inline void ReferenceLoop::operator() (PluckEngine& e, float* left, float* right, int n)
    {
        auto& p = e.p;

        if (! (p[Param::tuneA] == e.symTuneA) || ! (p[Param::decay] == e.symDecay) || ! (p[Param::width] == e.symWidth))
            e.buildSymp();

        std::vector<double> outL (static_cast<size_t> (n)), outR (static_cast<size_t> (n)), mono (static_cast<size_t> (n));
        std::vector<double> vb (static_cast<size_t> (n));
        // This is the per-call factor of an exponential with a 0.25 s time constant. At 48 kHz and
        // n = 512 it is e^(-512/12000), about 0.958.
        const double settleK = ScalarMath::exp (-n / (0.25 * e.sr));
        int act = 0;
        int osc = 0;

        for (size_t i = 0; i < e.voices.size(); ++i)
        {
            auto& v = e.voices[i];
            auto* voiceSteps = steps.data() + i * static_cast<size_t> (PluckEngine::NOSC);

            if (! v.active)
                continue;

            ++act;

            // Above 0.02 cents, the offset shrinks once per call and c is recomputed as 2 rr
            // cos(wB 2^(cents/1200)). Only oscillators with a nonzero env are recomputed, because
            // the others are skipped.
            if (v.cents > 0.02)
            {
                v.cents *= settleK;
                const double cf = ScalarMath::exp2 (v.cents / 1200.0);

                for (int o = 0; o < PluckEngine::NOSC; ++o)
                    if (v.env[o] != 0.0)
                        LaneCosine::cosineTerm (v.c[o], 2.0 * v.rr[o], v.wB[o] * cf);
            }

            std::fill (vb.begin(), vb.end(), 0.0);
            int live = 0;

            for (int o = 0; o < PluckEngine::NOSC; ++o)
            {
                if (v.env[o] == 0.0)
                    continue;

                double y1 = v.y1[o];
                double y2 = v.y2[o];
                double gg = v.g;
                // When the gain already sits at 1 and has no step, y is added unscaled and the
                // per-sample ramp is skipped.
                const bool plain = v.gk == 0.0 && v.g == 1.0;

                // The recursion y = c y1 - r2 y2 runs on locals, which are written back after the
                // loop.
                for (int s = 0; s < n; ++s)
                {
                    const double y = v.c[o] * y1 - v.r2[o] * y2;
                    y2 = y1;
                    y1 = y;

                    if (plain)
                    {
                        vb[s] += y;
                    }
                    else
                    {
                        // gg restarts from v.g for every oscillator, so all of a voice's
                        // oscillators see the same ramp. v.g itself is advanced only once, after
                        // the voice's oscillators are done.
                        gg = gg + (v.gT - gg) * v.gk;
                        vb[s] += y * gg;
                    }
                }

                v.y1[o] = y1;
                v.y2[o] = y2;
                // env is applied only after the block and never scales a sample here. It only
                // decides when the oscillator stops.
                v.env[o] *= voiceSteps[o].of (v.rb[o], n);

                // Once below 1e-6, the oscillator is zeroed and skipped from the next call on.
                // live counts the oscillators that remain.
                if (v.env[o] < 1e-6)
                    v.env[o] = 0.0;
                else
                    ++live;
            }

            for (int s = 0; s < n; ++s)
            {
                mono[s] += vb[s];
                outL[s] += vb[s] * v.panL;
                outR[s] += vb[s] * v.panR;
            }

            osc += live;

            // v.g takes the same n steps toward gT that each gg took. A voice whose gain ends
            // below 1e-3 with target 0 stops.
            if (v.gk != 0.0)
            {
                for (int s = 0; s < n; ++s)
                    v.g = v.g + (v.gT - v.g) * v.gk;

                if (v.g < 1e-3 && v.gT == 0.0)
                    v.active = false;
            }

            v.age += n;

            // A voice with no live oscillator stops, whatever its gain is.
            if (live == 0)
                v.active = false;
        }

        // sOn starts at 1 for every resonator. It is zeroed over symStart[note - 48] to
        // symStart[note - 47] for each active note from 48 up, so those resonators get no input
        // while their note is active.
        std::fill (e.sOn.begin(), e.sOn.end(), 1.0);

        for (const auto& v : e.voices)
            if (v.active && v.note >= 48)
                for (int q = e.symStart[v.note - 48]; q < e.symStart[v.note - 47]; ++q)
                    e.sOn[q] = 0.0;

        double mAbs = 0.0;

        for (int s = 0; s < n; ++s)
            mAbs = std::max (mAbs, std::abs (mono[s]));

        const double gs = p[Param::symp];

        if (gs > 0.0 && e.symN > 0)
        {
            for (int i = 0; i < e.symN; ++i)
            {
                const double gin = e.sg[i] * gs * e.sOn[i];

                // When there is no input this call and the state is below 1e-8, the resonator is
                // cleared and skipped. Otherwise it runs even with zero input, so its ringing can
                // decay.
                if ((gin == 0.0 || mAbs == 0.0) && std::abs (e.sy1[i]) + std::abs (e.sy2[i]) < 1e-8)
                {
                    e.sy1[i] = e.sy2[i] = 0.0;
                    continue;
                }

                for (int s = 0; s < n; ++s)
                {
                    const double y = e.sc[i] * e.sy1[i] - e.sr2[i] * e.sy2[i] + gin * mono[s];
                    e.sy2[i] = e.sy1[i];
                    e.sy1[i] = y;
                    outL[s] += y * e.sL[i];
                    outR[s] += y * e.sR[i];
                }
            }
        }

        const double sr = e.sr;
        const double pi = PluckEngine::kPi;
        // dEx falls by a factor of e every 0.0025 s, which is 120 samples at 48 kHz. kLp and kLp2
        // are one-pole coefficients 1 - e^(-2π f / sr) for 1800 Hz and 5000 Hz.
        const double dEx = ScalarMath::exp (-1.0 / (0.0025 * sr));
        const double dNz = ScalarMath::exp (-1.0 / (PluckEngine::EX_T * sr));
        const double kLp = 1.0 - ScalarMath::exp (-2.0 * pi * 1800.0 / sr);
        const double kLp2 = 1.0 - ScalarMath::exp (-2.0 * pi * 5000.0 / sr);
        const double fk = PluckEngine::FINGER_K * p[Param::pluck];
        const double bodyG = PluckEngine::BODY_G * p[Param::body];
        const double pluckG = PluckEngine::PLUCK_G * fk;
        const double whiteG = PluckEngine::WHITE_G * fk;
        const double midG = PluckEngine::MID_G * fk;
        // awake is decided once per call, so the exciter runs or sleeps for the whole block. While
        // it sleeps, no random number is drawn and neither envelope decays.
        const bool awake = e.excEnv > 1e-5 || e.nzEnv > 1e-5;

        for (int s = 0; s < n; ++s)
        {
            double drive = 0.0;
            double noise = 0.0;

            if (awake)
            {
                const double u = e.rnd();
                const double w0 = (2.0 * u - 1.0) * e.excLevel;
                const double w = w0 * e.nzEnv;
                e.excLp += (w0 * e.excEnv - e.excLp) * kLp;
                e.excLp2 += (w - e.excLp2) * kLp2;
                e.excLp3 += (w - e.excLp3) * kLp;
                drive = e.excLp * bodyG;
                noise = e.excLp2 * pluckG + w * whiteG + e.excLp3 * midG;
            }

            double bsum = 0.0;

            for (int i = 0; i < PluckEngine::kNumBodyModes; ++i)
            {
                // The soundboard modes ring on every sample; drive is added only while the exciter
                // is awake.
                const double y = awake ? e.bc[i] * e.bs1[i] - e.br2[i] * e.bs2[i] + drive
                                       : e.bc[i] * e.bs1[i] - e.br2[i] * e.bs2[i];
                e.bs2[i] = e.bs1[i];
                e.bs1[i] = y;
                bsum += y;
            }

            const double out = awake ? bsum + noise : bsum;
            outL[s] += out;
            outR[s] += out;

            if (awake)
            {
                e.excEnv *= dEx;
                e.nzEnv *= dNz;
            }
        }

        // gain is 2 vol², so vol = 1/√2 gives exactly 1, the unity case that the volume test
        // relies on.
        const double gain = 2.0 * p[Param::vol] * p[Param::vol];

        for (int s = 0; s < n; ++s)
        {
            left[s] = static_cast<float> (outL[s] * gain);
            right[s] = static_cast<float> (outR[s] * gain);
        }

        // act counted each voice that was active at the start of its turn, so voices that stopped
        // during this call are still included.
        e.nAct = act;
        e.nOsc = osc;
    }
}
