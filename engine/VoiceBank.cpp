#include "engine/GroupKernels.h"
#include "engine/LaneCosine.h"
#include "engine/PluckEngine.h"

#include <algorithm>
#include <cmath>

namespace
{
    constexpr double kOscFloor = 1e-6;   // an oscillator whose envelope falls below it is dead

    using GroupKernels::kGroup;

    // Adds the sums of `ways` groups of one sample, each group's first half plus its
    // second, into that sample's accumulator p. The first groups of a stretch store
    // their sums instead, which saves clearing the accumulator: 0 + x is x, and the
    // one difference, the sign of an exact zero, is gone once the voice is mixed.
    template <typename V, int ways, bool first>
    TAVLO_LANES_INLINE void addGroupSums (double* p, const V* y)
    {
        constexpr int width = sizeof (V) / sizeof (double);
        constexpr int half = kAccLanes / width;
        V sum[half];

        for (int i = 0; i < half; ++i)
        {
            if (first)
                sum[i] = y[i] + y[half + i];
            else
                loadLanes (sum[i], p + width * i);
        }

        for (int w = first ? 1 : 0; w < ways; ++w)
            for (int i = 0; i < half; ++i)
                sum[i] += y[2 * half * w + i] + y[2 * half * w + half + i];

        for (int i = 0; i < half; ++i)
            storeLanes (p + width * i, sum[i]);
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
        };

        static constexpr int kWaysPlain = 1;
        static constexpr int kWaysAvx2 = 1;
        static constexpr int kWaysAvx512 = 4;

        template <typename V, int ways, bool first>
        TAVLO_LANES_INLINE void run (const Args& a, int offset)
        {
            constexpr int width = sizeof (V) / sizeof (double);
            constexpr int nv = ways * kGroup / width;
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

            // Two samples a step, so that the two states swap roles instead of moving:
            // b takes y[s] = c a - q b, then a takes y[s + 1] = c y[s] - q a.
            int s = 0;

            for (; s + 1 < len; s += 2)
            {
                for (int j = 0; j < nv; ++j)
                    bv[j] = cv[j] * av[j] - qv[j] * bv[j];

                for (int j = 0; j < nv; ++j)
                    av[j] = cv[j] * bv[j] - qv[j] * av[j];

                addGroupSums<V, ways, first> (acc + kAccLanes * s, bv);
                addGroupSums<V, ways, first> (acc + kAccLanes * (s + 1), av);
            }

            if (s < len)
            {
                for (int j = 0; j < nv; ++j)
                {
                    const V y = cv[j] * av[j] - qv[j] * bv[j];
                    bv[j] = av[j];
                    av[j] = y;
                }

                addGroupSums<V, ways, first> (acc + kAccLanes * s, av);
            }

            for (int j = 0; j < nv; ++j)
            {
                storeLanes (y1 + width * j, av[j]);
                storeLanes (y2 + width * j, bv[j]);
            }
        }

        // Every sample's accumulator folded into the voice's mix.
        template <typename V>
        TAVLO_LANES_INLINE void finish (const Args& a)
        {
            const VoiceMix& mix = a.mix;
            const double panL = mix.panL;
            const double panR = mix.panR;

            if (mix.gain == nullptr)
            {
                for (int s = 0; s < a.len; ++s)
                {
                    const double x = sumAccumulator (a.acc + kAccLanes * s);
                    mix.mono[s] += x;
                    mix.outL[s] += x * panL;
                    mix.outR[s] += x * panR;
                }
            }
            else
            {
                for (int s = 0; s < a.len; ++s)
                {
                    const double x = sumAccumulator (a.acc + kAccLanes * s) * mix.gain[s];
                    mix.mono[s] += x;
                    mix.outL[s] += x * panL;
                    mix.outR[s] += x * panR;
                }
            }
        }
    };

    // Advances the envelopes of a run by one call, env = env step, and kills those that
    // fall below the floor, counting the survivors in kAccLanes counters. Lane by lane
    // the same multiply and comparison as one at a time, so the same bits; padding
    // entries hold env 0 and stay dead. All groups in one pass, so that the counters
    // stay in registers.
    struct EnvelopeKernel
    {
        struct Args
        {
            double* env;
            const double* step;
            int64_t* live;
        };

        static constexpr int kWaysPlain = 0;
        static constexpr int kWaysAvx2 = 0;
        static constexpr int kWaysAvx512 = 0;

        template <typename V>
        TAVLO_LANES_INLINE void runAll (const Args& a, int groups)
        {
            using Mask = decltype (V {} < V {});
            constexpr int width = sizeof (V) / sizeof (double);
            constexpr int counters = kAccLanes / width;
            const V floor = V {} + kOscFloor;
            const V dead = V {};
            Mask count[counters] = {};

            for (int offset = 0; offset < groups * kGroup; offset += kGroup)
            {
                for (int j = 0; j < kGroup / width; ++j)
                {
                    V e, step;
                    loadLanes (e, a.env + offset + width * j);
                    loadLanes (step, a.step + offset + width * j);
                    e = e * step;
                    const Mask dies = e < floor;
                    e = dies ? dead : e;
                    storeLanes (a.env + offset + width * j, e);
                    count[j % counters] += ~dies & 1;
                }
            }

            for (int i = 0; i < counters; ++i)
                __builtin_memcpy (a.live + width * i, &count[i], sizeof (Mask));
        }

        template <typename V>
        TAVLO_LANES_INLINE void finish (const Args&)
        {
        }
    };

    // The pitch settling's new coefficients, c = 2 r cos (wB cf), for a run's
    // oscillators; padding entries (wB and 2 r both 0) keep c 0.
    struct RetuneKernel
    {
        struct Args
        {
            const double* wB;
            const double* twoR;
            double* c;
            double cf;
        };

        static constexpr int kWaysPlain = 1;
        static constexpr int kWaysAvx2 = 1;
        static constexpr int kWaysAvx512 = 1;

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

        template <typename V>
        TAVLO_LANES_INLINE void finish (const Args&)
        {
        }
    };
}

namespace
{
    // Zeros the run's slots from..to-1: oscillators of all-zero state add exact zeros.
    void clearRun (PluckEngine::Voice& v, int from, int to)
    {
        for (int j = from; j < to; ++j)
            v.runC[j] = v.runR2[j] = v.runY1[j] = v.runY2[j] = v.runEnv[j] = v.runStep[j] = v.runWB[j] = v.runTwoR[j] = 0.0;
    }
}

// Packs the voice's live oscillators into its run, padded to whole groups with
// oscillators of all-zero state, which add exact zeros.
void PluckEngine::packVoice (Voice& v)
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
            ++m;
        }
    }

    clearRun (v, m, kOscPadded);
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

// The run holds the live envelopes in index order and the fields hold 0 for the
// others, so both sums add the same numbers in the same order.
double PluckEngine::Voice::envelopeSum() const
{
    double sum = 0.0;

    if (! runStale)
    {
        for (int j = 0; j < runCount; ++j)
            sum += runEnv[j];
    }
    else
    {
        for (const double e : env)
            sum += e;
    }

    return sum;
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
    const bool plain = v.gk == 0.0 && v.g == 1.0;

    for (int start = 0; start < n; start += kChunk)
    {
        const int len = std::min (kChunk, n - start);
        const VoiceMix mix { plain ? nullptr : gainRun + start, v.panL, v.panR, mono + start, outL + start, outR + start };

        GroupKernels::run<OscillatorKernel> (kernels, { v.runC, v.runR2, v.runY1, v.runY2, len, laneAcc, mix }, groups);
    }

    // pow is the dearest step of a short call: taken again only for a new call length.
    if (v.runStepLength != n)
    {
        const double steps = n / kEnvelopeStep;

        for (int j = 0; j < m; ++j)
            v.runStep[j] = std::pow (v.rb[v.runIdx[j]], steps);

        v.runStepLength = n;
    }

    int64_t counts[kAccLanes];
    GroupKernels::run<EnvelopeKernel> (kernels, { v.runEnv, v.runStep, counts }, groups);
    int live = 0;

    for (const int64_t c : counts)
        live += static_cast<int> (c);

    if (live < m)
        dropDeadOscillators (v);

    return live;
}
