#pragma once

// The per-partial and per-oscillator maths of a pluck in lanes (GroupKernels.h runs them
// in every build): lanes over the 100 partials, then over the 200 oscillators, laid
// out component by component, oscillator 2k + c at [c kPartialsPadded + k]. Every lane
// runs the serial code's operations in its order, so the bits are the same as one
// oscillator at a time, in every build; what sums over oscillators (the energies, the
// voice's peak) stays serial, in oscillator order, in NoteOn.cpp.
#include "engine/GroupKernels.h"
#include "engine/LaneExp.h"
#include "engine/LanePow.h"
#include "engine/LanePow128.h"
#include "engine/LaneSine.h"
#include "engine/PartialLookup.h"
#include "engine/TwoPole.h"

#include <type_traits>

namespace PluckKernels
{
    constexpr int kPartials = PluckEngine::kPartialsPadded;
    constexpr double kJitterDb = 2.5;
    constexpr double kBeatSpread = 0.4;   // component 2 lies 0.8..1.2 beats away
    constexpr double kCombFloor = 0.05;
    constexpr double kMinComb = 0.03;
    constexpr double kMaxComb = 4.0;
    constexpr double kSilentDb = -120.0;   // oscillators quieter than this stay silent
    constexpr double kMinOscillatorT60 = 0.02;

    static_assert (kNumPartials == PluckEngine::K, "one table row a partial");

    // k + 1 at k, the harmonic numbers of the lanes.
    struct HarmonicNumbers
    {
        double v[kPartials];

        constexpr HarmonicNumbers() : v()
        {
            for (int k = 0; k < kPartials; ++k)
                v[k] = k + 1;
        }
    };

    inline constexpr HarmonicNumbers kHarmonicNumbers {};

    template <typename V>
    TAVLO_LANES_INLINE void clampLanes (V& x, double lowest, double highest)
    {
        const V lo = V {} + lowest;
        const V hi = V {} + highest;
        x = x < lo ? lo : (hi < x ? hi : x);
    }

    // Each partial's lookup (PluckEngine::partial), jitter, comb and beat, and its two
    // oscillators' amplitudes before (a0) and after (a) the comb, ring times and
    // frequencies; silent ones, and the padding beyond the hundredth partial, get 0.
    struct PartialKernel : GroupKernels::EachRecursionKernel
    {
        struct Args
        {
            const double* rows[4];   // anchor j soft, j loud, j + 1 soft, j + 1 loud
            double w;
            double x;
            double f0;
            double vary;
            double pb;
            double depth;
            double beat;
            double quiet;
            double decay;
            double ny;
            const double* draws;   // [3][kPartials]
            const double* combAvg;
            double* a0;   // [2][kPartials], and the three below
            double* a;
            double* t60;
            double* hz;
        };

        // Field i of the lanes from partial k on: the layers blended at each anchor,
        // then the anchors.
        template <typename V>
        TAVLO_LANES_INLINE void field (V& out, const Args& a, int i, int k)
        {
            V sa, la, sb, lb;
            loadLanes (sa, a.rows[0] + i * kPartials + k);
            loadLanes (la, a.rows[1] + i * kPartials + k);
            loadLanes (sb, a.rows[2] + i * kPartials + k);
            loadLanes (lb, a.rows[3] + i * kPartials + k);
            const V atJ = sa + (la - sa) * a.w;
            const V atNext = sb + (lb - sb) * a.w;
            out = atJ + (atNext - atJ) * a.x;
        }

        // An oscillator's level in dB and whether it stays silent.
        template <typename V, typename Mask>
        TAVLO_LANES_INLINE void level (V& d, Mask& silent, const Args& a, const V& level, const V& freq, const V& jit, const V& kk)
        {
            const V zero = V {};
            d = (level + a.quiet) + jit;
            silent = (d < zero + kSilentDb) | (freq >= zero + a.ny) | (kk > zero + PluckEngine::K);
        }

        template <typename V, typename Mask>
        TAVLO_LANES_INLINE void component (const Args& a, int at, const V& d, const Mask& silent, const V& ringTime, const V& freq,
                                           const V& comb)
        {
            const V zero = V {};
            V a0;
            LaneExp::exp10 (a0, d / 20.0);
            storeLanes (a.a0 + at, silent ? zero : a0);
            storeLanes (a.a + at, silent ? zero : a0 * comb);
            storeLanes (a.t60 + at, silent ? zero : ringTime * a.decay);
            storeLanes (a.hz + at, silent ? zero : freq);
        }

        // Whether any lane's mask is clear.
        template <typename Mask>
        TAVLO_LANES_INLINE bool anySounds (const Mask& silent)
        {
            if constexpr (std::is_integral_v<Mask>)
            {
                return ! silent;
            }
            else
            {
                bool any = false;

                for (int l = 0; l < static_cast<int> (sizeof (Mask) / sizeof (silent[0])); ++l)
                    any = any || silent[l] == 0;

                return any;
            }
        }

        template <typename V, int ways, bool first>
        TAVLO_LANES_INLINE void run (const Args& a, int offset)
        {
            constexpr int width = sizeof (V) / sizeof (double);
            constexpr int nv = ways * GroupKernels::kGroup / width;

            for (int j = 0; j < nv; ++j)
            {
                using namespace PartialRow;
                const int k = offset + width * j;
                V level1v, level2v, beatHz, stretchv, kk, u1, u2, u3;
                field (level1v, a, level1, k);
                field (level2v, a, level2, k);
                field (beatHz, a, beat, k);
                field (stretchv, a, stretch, k);
                loadLanes (kk, kHarmonicNumbers.v + k);
                loadLanes (u1, a.draws + k);
                loadLanes (u2, a.draws + kPartials + k);
                loadLanes (u3, a.draws + 2 * kPartials + k);

                const V f = (a.f0 * kk) * stretchv;
                const V jit = ((2.0 * u1 - 1.0) * a.vary) * kJitterDb;

                // Component 2 lies a beat away from component 1, above or below it.
                const V sign = u2 < V {} + 0.5 ? V {} - 1.0 : V {} + 1.0;
                const V fr = f + ((sign * beatHz) * a.beat) * (0.8 + kBeatSpread * u3);
                V d1, d2;
                decltype (V {} < V {}) silent1, silent2;
                level (d1, silent1, a, level1v, f, jit, kk);
                level (d2, silent2, a, level2v, fr, jit, kk);

                // Partials above the top or too quiet, most of a high string's, cost
                // no exponentials.
                if (! anySounds (silent1 & silent2))
                {
                    for (const int at : { k, kPartials + k })
                        for (double* out : { a.a0, a.a, a.t60, a.hz })
                            storeLanes (out + at, V {});

                    continue;
                }

                V ring1, ring2;
                field (ring1, a, ringTime1, k);
                field (ring2, a, ringTime2, k);
                LaneExp::exp (ring1, ring1);
                LaneExp::exp (ring2, ring2);
                V comb = V {} + 1.0;

                if (a.depth > 0.0)
                {
                    V s, avg, ratio;
                    LaneSine::sine (s, (PluckEngine::kPi * kk) * a.pb);
                    s = s < V {} ? -s : s;
                    loadLanes (avg, a.combAvg + k);
                    ratio = (s + kCombFloor) / (avg + kCombFloor);
                    LanePow::pow (comb, ratio, V {} + a.depth);
                }

                clampLanes (comb, kMinComb, kMaxComb);
                component (a, k, d1, silent1, ring1, f, comb);
                component (a, kPartials + k, d2, silent2, ring2, fr, comb);
            }
        }
    };

    static_assert (PluckEngine::kEnvelopeStep == 128.0, "rb is r^128");

    // Each oscillator's start: its amplitude after the energy norm, angle, pole radius
    // and coefficients, first state and envelope base rb = r^128, as
    // TwoPole::polesFor and the serial pluck compute them; silent ones stay 0.
    struct OscillatorStartKernel : GroupKernels::EachRecursionKernel
    {
        struct Args
        {
            const double* a;
            const double* t60;
            const double* hz;
            double norm;
            double cf;
            double sr;
            double* env;
            double* wB;
            double* r;
            double* c;
            double* r2;
            double* y2;
            double* rb;
        };

        template <typename V, int ways, bool first>
        TAVLO_LANES_INLINE void run (const Args& a, int offset)
        {
            constexpr int width = sizeof (V) / sizeof (double);
            constexpr int nv = ways * GroupKernels::kGroup / width;
            const V zero = V {};

            for (int j = 0; j < nv; ++j)
            {
                const int at = offset + width * j;
                V amp, t60, hz;
                loadLanes (amp, a.a + at);
                loadLanes (t60, a.t60 + at);
                loadLanes (hz, a.hz + at);
                const auto silent = amp == zero;
                amp = amp * a.norm;

                const V wb = (2.0 * PluckEngine::kPi) * hz / a.sr;
                const V wr = wb * a.cf;
                const V t = t60 < zero + kMinOscillatorT60 ? zero + kMinOscillatorT60 : t60;
                V r, s, cw, rb;
                LaneExp::exp (r, TwoPole::kRingToRadius / (t * a.sr));
                LaneSine::sineCosine (s, cw, wr);
                LanePow128::power (rb, r);

                storeLanes (a.env + at, silent ? zero : amp);
                storeLanes (a.wB + at, silent ? zero : wb);
                storeLanes (a.r + at, silent ? zero : r);
                storeLanes (a.c + at, silent ? zero : (2.0 * r) * cw);
                storeLanes (a.r2 + at, silent ? zero : r * r);
                storeLanes (a.y2 + at, silent ? zero : ((-amp) / r) * s);
                storeLanes (a.rb + at, silent ? zero : rb);
            }
        }
    };

    // A full load's voices' scores g peak e^(-age / 2 sr), of which a pluck takes the
    // lowest: in lanes over the 32 voices, each as pickVoice's serial loop gave it.
    struct StealScoreKernel : GroupKernels::EachRecursionKernel
    {
        struct Args
        {
            const double* g;
            const double* peak;
            const double* age;
            double twoRates;   // 2 sr
            double* score;
        };

        template <typename V, int ways, bool first>
        TAVLO_LANES_INLINE void run (const Args& a, int offset)
        {
            constexpr int width = sizeof (V) / sizeof (double);
            constexpr int nv = ways * GroupKernels::kGroup / width;

            for (int j = 0; j < nv; ++j)
            {
                const int at = offset + width * j;
                V g, peak, age, fade;
                loadLanes (g, a.g + at);
                loadLanes (peak, a.peak + at);
                loadLanes (age, a.age + at);
                LaneExp::exp (fade, (-age) / a.twoRates);
                storeLanes (a.score + at, (g * peak) * fade);
            }
        }
    };
}
