#include "engine/GroupKernels.h"
#include "engine/LaneCosine.h"
#include "engine/LanePow.h"
#include "engine/PluckEngine.h"

#include <algorithm>

namespace
{
    constexpr double kOscFloor = 1e-6;   // an oscillator whose envelope falls below it is dead

    using GroupKernels::kGroup;

    // Adds the sums of `ways` groups of one sample, each group's first half plus its
    // second, into that sample's accumulator p; a half last group adds its first half
    // alone. The first groups of a stretch store their sums instead, which saves
    // clearing the accumulator. Both leave out an exact zero, 0 + x is x, and the one
    // difference, the sign of an exact zero, is gone once the voice is mixed.
    template <typename V, int ways, bool first, bool halfLast>
    TAVLO_LANES_INLINE void addGroupSums (double* p, const V* y)
    {
        constexpr int width = sizeof (V) / sizeof (double);
        constexpr int half = kAccLanes / width;
        V sum[half];

        if (! first)
            for (int i = 0; i < half; ++i)
                loadLanes (sum[i], p + width * i);

        for (int w = 0; w < ways; ++w)
        {
            for (int i = 0; i < half; ++i)
            {
                V g = y[2 * half * w + i];

                if (! (halfLast && w == ways - 1))
                    g += y[2 * half * w + half + i];

                if (first && w == 0)
                    sum[i] = g;
                else
                    sum[i] += g;
            }
        }

        for (int i = 0; i < half; ++i)
            storeLanes (p + width * i, sum[i]);
    }

    // Advances the envelopes of nv vectors of oscillators by one call, env = env step,
    // kills those that fall below the floor and adds the survivors to the counters at
    // live, one a lane. Lane by lane the same multiply and comparison as one at a time,
    // so the same bits; padding entries hold env 0 and stay dead.
    template <typename V, int nv>
    TAVLO_LANES_INLINE void advanceEnvelopes (double* env, const double* steps, int64_t* live)
    {
        using Mask = decltype (V {} < V {});
        constexpr int width = sizeof (V) / sizeof (double);
        const V floor = V {} + kOscFloor;
        const V dead = V {};
        Mask count;
        __builtin_memcpy (&count, live, sizeof (count));

        for (int j = 0; j < nv; ++j)
        {
            V e, step;
            loadLanes (e, env + width * j);
            loadLanes (step, steps + width * j);
            e = e * step;
            const Mask dies = e < floor;
            e = dies ? dead : e;
            storeLanes (env + width * j, e);
            count += ~dies & 1;
        }

        __builtin_memcpy (live, &count, sizeof (count));
    }

    // Where a voice's stretch goes: every sample times gain[s] (unless gain is null)
    // into mono, and times the pans into outL and outR.
    struct VoiceMix
    {
        const double* gain;
        double panL;
        double panR;
        double* mono;
        double* outL;
        double* outR;
    };

    // Two-pole oscillators y = c y1 - r2 y2, summed a sample at a time into acc
    // (kAccLanes a sample) and then mixed. One oscillator's recursion is a serial
    // chain; the oscillators of a group, and the groups, are not, so they share each
    // step.
    struct OscillatorKernel
    {
        struct Args
        {
            const double* c;
            const double* r2;
            double* y1;
            double* y2;
            int len;
            double* acc;
            VoiceMix mix;
            double* env;   // null, or the envelopes to advance by one call
            const double* step;
            int64_t* live;   // kAccLanes counters of the survivors; a build uses one a lane
        };

        static constexpr int kWaysPlain = 1;
        static constexpr int kWaysAvx2 = 1;
        static constexpr int kWaysAvx512 = 4;
        static constexpr bool kHalfLastGroup = true;

        template <typename V, int ways, bool first, bool halfLast = false>
        TAVLO_LANES_INLINE void run (const Args& a, int offset)
        {
            constexpr int width = sizeof (V) / sizeof (double);
            constexpr int nv = ways * kGroup / width - (halfLast ? kAccLanes / width : 0);
            const double* const c = a.c + offset;
            const double* const r2 = a.r2 + offset;
            double* const y1 = a.y1 + offset;
            double* const y2 = a.y2 + offset;
            const int len = a.len;
            double* const acc = a.acc;
            V cv[nv], qv[nv], av[nv], bv[nv];

            for (int j = 0; j < nv; ++j)
            {
                loadLanes (cv[j], c + width * j);
                loadLanes (qv[j], r2 + width * j);
                loadLanes (av[j], y1 + width * j);
                loadLanes (bv[j], y2 + width * j);
            }

            // The envelopes take nothing from the recursions, so they run in their
            // shadow rather than in a pass of their own.
            if (a.env != nullptr)
                advanceEnvelopes<V, nv> (a.env + offset, a.step + offset, a.live);

            // Two samples a step, so that the two states swap roles instead of moving:
            // b takes y[s] = c a - q b, then a takes y[s + 1] = c y[s] - q a.
            int s = 0;

            for (; s + 1 < len; s += 2)
            {
                for (int j = 0; j < nv; ++j)
                    bv[j] = cv[j] * av[j] - qv[j] * bv[j];

                for (int j = 0; j < nv; ++j)
                    av[j] = cv[j] * bv[j] - qv[j] * av[j];

                addGroupSums<V, ways, first, halfLast> (acc + kAccLanes * s, bv);
                addGroupSums<V, ways, first, halfLast> (acc + kAccLanes * (s + 1), av);
            }

            if (s < len)
            {
                for (int j = 0; j < nv; ++j)
                {
                    const V y = cv[j] * av[j] - qv[j] * bv[j];
                    bv[j] = av[j];
                    av[j] = y;
                }

                addGroupSums<V, ways, first, halfLast> (acc + kAccLanes * s, av);
            }

            for (int j = 0; j < nv; ++j)
            {
                storeLanes (y1 + width * j, av[j]);
                storeLanes (y2 + width * j, bv[j]);
            }
        }

        // Every sample's accumulator folded into the voice's mix; in the AVX-512 build
        // eight samples at a time, which gives the same bits.
        template <typename V>
        TAVLO_LANES_INLINE void finish (const Args& a)
        {
            if (a.mix.gain == nullptr)
                mixStretch<V, false> (a);
            else
                mixStretch<V, true> (a);
        }

        template <typename V, bool gained>
        TAVLO_LANES_INLINE void mixStretch (const Args& a)
        {
            const VoiceMix& mix = a.mix;
            const double panL = mix.panL;
            const double panR = mix.panR;
            int s = 0;

            if constexpr (sizeof (V) == sizeof (Lanes8))
            {
                for (; s + 8 <= a.len; s += 8)
                {
                    Lanes8 x, mono, left, right;
                    sumAccumulators8 (x, a.acc + kAccLanes * s);

                    if constexpr (gained)
                    {
                        Lanes8 gain;
                        loadLanes (gain, mix.gain + s);
                        x = x * gain;
                    }

                    loadLanes (mono, mix.mono + s);
                    loadLanes (left, mix.outL + s);
                    loadLanes (right, mix.outR + s);
                    storeLanes (mix.mono + s, mono + x);
                    storeLanes (mix.outL + s, left + x * panL);
                    storeLanes (mix.outR + s, right + x * panR);
                }
            }

            for (; s < a.len; ++s)
            {
                double x = sumAccumulator (a.acc + kAccLanes * s);

                if constexpr (gained)
                    x = x * mix.gain[s];

                mix.mono[s] += x;
                mix.outL[s] += x * panL;
                mix.outR[s] += x * panR;
            }
        }
    };

    // The same kernel for stretches of at most kShortStretch samples, in steps of
    // three groups: their states fit the AVX-512 registers where four groups' spill,
    // and over so few samples the copies around a spilling step cost more than a
    // fourth group's parallelism gains (measured on a Zen 5 core).
    struct ShortStretchOscillatorKernel : OscillatorKernel
    {
        static constexpr int kShortStretch = 64;
        static constexpr int kWaysAvx512 = 3;
    };

    // The pitch settling's new coefficients, c = 2 r cos (wB cf), for a run's
    // oscillators; padding entries (wB and 2 r both 0) keep c 0.
    struct RetuneKernel : GroupKernels::EachRecursionKernel
    {
        struct Args
        {
            const double* wB;
            const double* twoR;
            double* c;
            double cf;
        };

        template <typename V, int ways, bool first>
        TAVLO_LANES_INLINE void run (const Args& a, int offset)
        {
            constexpr int width = sizeof (V) / sizeof (double);
            constexpr int nv = ways * kGroup / width;

            for (int j = 0; j < nv; ++j)
            {
                V w, twoR, c;
                loadLanes (w, a.wB + offset + width * j);
                loadLanes (twoR, a.twoR + offset + width * j);
                w = w * a.cf;
                LaneCosine::cosineTerm (c, twoR, w);
                storeLanes (a.c + offset + width * j, c);
            }
        }
    };

    // ln rb of a run's oscillators, in two parts, from rb in `hi`: what LanePow::pow
    // takes first, taken once a pluck rather than for every new call length. Padding
    // entries (rb 0) get 0.
    struct EnvelopeBaseKernel : GroupKernels::EachRecursionKernel
    {
        struct Args
        {
            double* hi;
            double* lo;
        };

        template <typename V, int ways, bool first>
        TAVLO_LANES_INLINE void run (const Args& a, int offset)
        {
            constexpr int width = sizeof (V) / sizeof (double);
            constexpr int nv = ways * kGroup / width;
            const V zero = V {};

            for (int j = 0; j < nv; ++j)
            {
                V rb, hi, lo;
                loadLanes (rb, a.hi + offset + width * j);
                LaneLog::logExtended (hi, lo, rb);
                storeLanes (a.hi + offset + width * j, rb > zero ? hi : zero);
                storeLanes (a.lo + offset + width * j, rb > zero ? lo : zero);
            }
        }
    };

    // A run's envelope steps for calls of n samples, rb^(n / 128) = e^((n / 128) ln rb)
    // as LanePow::pow forms it from ln rb, so the same bits; padding entries (ln rb 0)
    // give 1, and their envelopes stay 0.
    struct EnvelopeStepKernel : GroupKernels::EachRecursionKernel
    {
        struct Args
        {
            const double* lnHi;
            const double* lnLo;
            double* step;
            double exponent;
        };

        template <typename V, int ways, bool first>
        TAVLO_LANES_INLINE void run (const Args& a, int offset)
        {
            constexpr int width = sizeof (V) / sizeof (double);
            constexpr int nv = ways * kGroup / width;
            const V exponent = V {} + a.exponent;

            for (int j = 0; j < nv; ++j)
            {
                V hi, lo, step;
                loadLanes (hi, a.lnHi + offset + width * j);
                loadLanes (lo, a.lnLo + offset + width * j);
                LanePow::powOfLog (step, hi, lo, exponent);
                storeLanes (a.step + offset + width * j, step);
            }
        }
    };
}

namespace
{
    // Zeros the run's slots from..to-1: oscillators of all-zero state add exact zeros.
    void clearRun (PluckEngine::Voice& v, int from, int to)
    {
        for (int j = from; j < to; ++j)
            v.runC[j] = v.runR2[j] = v.runY1[j] = v.runY2[j] = v.runEnv[j] = v.runStep[j] = v.runWB[j] = v.runTwoR[j] = v.runLnRbHi[j] = v.runLnRbLo[j] = 0.0;
    }
}

// Packs the voice's live oscillators into its run, padded to whole groups with
// oscillators of all-zero state, which add exact zeros.
void PluckEngine::packVoice (Voice& v) const
{
    int m = 0;

    for (int o = 0; o < NOSC; ++o)
    {
        if (v.env[o] != 0.0)
        {
            v.runIdx[m] = o;
            v.runC[m] = v.c[o];
            v.runR2[m] = v.r2[o];
            v.runY1[m] = v.y1[o];
            v.runY2[m] = v.y2[o];
            v.runEnv[m] = v.env[o];
            v.runWB[m] = v.wB[o];
            v.runTwoR[m] = 2.0 * v.rr[o];
            v.runLnRbHi[m] = v.rb[o];
            ++m;
        }
    }

    clearRun (v, m, kOscPadded);

    if (m > 0)
        GroupKernels::run<EnvelopeBaseKernel> (kernels, { v.runLnRbHi, v.runLnRbLo }, (m + kGroup - 1) / kGroup);

    v.runCount = m;
    v.runStepLength = -1;
    v.runStale = false;
}

// Closes the gaps that dead oscillators leave in the voice's run, writing their last
// states back; the order of the rest, and their powers, stay.
void PluckEngine::dropDeadOscillators (Voice& v)
{
    const int m = v.runCount;
    int k = 0;

    for (int j = 0; j < m; ++j)
    {
        if (v.runEnv[j] != 0.0)
        {
            v.runIdx[k] = v.runIdx[j];
            v.runC[k] = v.runC[j];
            v.runR2[k] = v.runR2[j];
            v.runY1[k] = v.runY1[j];
            v.runY2[k] = v.runY2[j];
            v.runEnv[k] = v.runEnv[j];
            v.runStep[k] = v.runStep[j];
            v.runWB[k] = v.runWB[j];
            v.runTwoR[k] = v.runTwoR[j];
            v.runLnRbHi[k] = v.runLnRbHi[j];
            v.runLnRbLo[k] = v.runLnRbLo[j];
            ++k;
        }
        else
        {
            const int o = v.runIdx[j];
            v.c[o] = v.runC[j];
            v.y1[o] = v.runY1[j];
            v.y2[o] = v.runY2[j];
            v.env[o] = 0.0;
        }
    }

    clearRun (v, k, m);
    v.runCount = k;
}

void PluckEngine::Voice::syncFields()
{
    if (! runStale)
    {
        for (int j = 0; j < runCount; ++j)
        {
            const int o = runIdx[j];
            c[o] = runC[j];
            y1[o] = runY1[j];
            y2[o] = runY2[j];
            env[o] = runEnv[j];
        }
    }

    runStale = true;
}

// The live envelopes in index order, entry j into partial sum j % 8, the eight folded
// as an accumulator (engine/Lanes.h): the meters read it every block, and eight sums
// side by side cost an eighth of one serial chain. The run holds the live envelopes
// packed in index order; the fields hold 0 for the others and are packed the same way
// first, so both give the same bits. One build of this code runs everywhere.
double PluckEngine::Voice::envelopeSum() const
{
    // Past count the run holds 0 up to kOscPadded, a whole number of lanes; packed is
    // filled only when the fields are read, and zeroed only up to its last lane.
    static_assert (kOscPadded % kAccLanes == 0, "whole accumulators");
    double packed[kOscPadded];
    const double* live = runEnv;
    int count = runCount;

    if (runStale)
    {
        count = 0;

        for (const double e : env)
            if (e != 0.0)
                packed[count++] = e;

        std::fill (packed + count, packed + (count + kAccLanes - 1) / kAccLanes * kAccLanes, 0.0);
        live = packed;
    }

    Lanes8 sum {};

    for (int j = 0; j < count; j += kAccLanes)
    {
        Lanes8 e;
        loadLanes (e, live + j);
        sum += e;
    }

    double lanes[kAccLanes];
    storeLanes (lanes, sum);
    return sumAccumulator (lanes);
}

// Retunes the voice's live oscillators to wB cf, in its run.
void PluckEngine::retuneVoice (Voice& v, double cf) const
{
    if (v.runCount > 0)
        GroupKernels::run<RetuneKernel> (kernels, { v.runWB, v.runTwoR, v.runC, cf }, (v.runCount + kGroup - 1) / kGroup);
}

// Renders the voice's run (scaled by gainRun unless the voice is at full gain without
// a glide) into mono, outL and outR, advances its envelopes and returns how many
// oscillators live on.
int PluckEngine::renderVoice (Voice& v, int n)
{
    const int m = v.runCount;

    // A voice without oscillators adds nothing.
    if (m == 0)
        return 0;

    const int groups = (m + kGroup - 1) / kGroup;
    const bool halfLast = m % kGroup != 0 && m % kGroup <= kGroup / 2;   // the padding fills its second half
    const bool plain = v.gk == 0.0 && v.g == 1.0;

    // pow is the dearest step of a short call: taken again only for a new call length.
    if (v.runStepLength != n)
    {
        GroupKernels::run<EnvelopeStepKernel> (kernels, { v.runLnRbHi, v.runLnRbLo, v.runStep, n / kEnvelopeStep }, groups);
        v.runStepLength = n;
    }

    // The first stretch also advances the envelopes, which the oscillators do not read;
    // a call of no samples is one empty stretch, which still kills what is below the
    // floor.
    int64_t counts[kAccLanes] = {};
    int start = 0;

    do
    {
        const int len = std::min (kChunk, n - start);
        const VoiceMix mix { plain ? nullptr : gainRun + start, v.panL, v.panR, mono + start, outL + start, outR + start };
        const bool firstStretch = start == 0;
        const OscillatorKernel::Args args { v.runC, v.runR2, v.runY1, v.runY2, len, laneAcc, mix,
                                            firstStretch ? v.runEnv : nullptr, v.runStep, counts };

        if (len <= ShortStretchOscillatorKernel::kShortStretch)
            GroupKernels::run<ShortStretchOscillatorKernel> (kernels, args, groups, halfLast);
        else
            GroupKernels::run<OscillatorKernel> (kernels, args, groups, halfLast);

        start += kChunk;
    } while (start < n);

    int live = 0;

    for (const int64_t c : counts)
        live += static_cast<int> (c);

    if (live < m)
        dropDeadOscillators (v);

    return live;
}
