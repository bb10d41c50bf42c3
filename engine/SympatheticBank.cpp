/*
 * Keeps one bank of two-pole resonators tuned to the lowest partials of every note, driven by the
 * voices' mono sum. buildSymp lists each note's resonators as a contiguous range indexed by
 * symStart and derives their coefficients and input gains. runSympathetic mutes the ranges of the
 * sounding notes. It packs the resonators that are driven or still ringing into the symRun arrays
 * and pads them to whole groups. ResonatorKernel then runs them chunk by chunk into laneAcc and
 * laneAccR, and its finish adds those into outL and outR. The packed states are written back
 * afterwards.
 */
#include "engine/GroupKernels.h"
#include "engine/PluckEngine.h"
#include "engine/TwoPole.h"

#include <algorithm>
#include <cmath>

namespace
{
    // Note 60 gets resonators for partials 1 to 4; note 72 and above get partials 1 and 2.
    constexpr int kSplitNote = 72;   // strings below it get four resonators, from it up two
    constexpr int kLowPartials = 4;
    constexpr int kHighPartials = 2;
    constexpr double kFloorDb = -110.0;   // partials quieter than this get no resonator
    constexpr double kMinResonatorT60 = 0.05;
    constexpr double kQuietState = 1e-8;   // undriven resonators below it are set to rest

    using GroupKernels::kGroup;

    // Adds one sample of `ways` groups, weighted by their output gains, into that
    // sample's accumulator p: each group's first half plus its second, group after
    // group. The first groups store instead, as the voices' do.
    template <typename V, int ways, bool first>
    TAVLO_LANES_INLINE void addWeightedSums (double* p, const V* y, const V* gain)
    {
        // Each group spans 2·half vectors, that is 2·kAccLanes doubles.
        constexpr int width = sizeof (V) / sizeof (double);
        constexpr int half = kAccLanes / width;
        V sum[half];

        for (int i = 0; i < half; ++i)
        {
            // The first call sums the first group directly and ignores the accumulator's old
            // contents, so the loop below starts at group 1.
            if (first)
                sum[i] = y[i] * gain[i] + y[half + i] * gain[half + i];
            else
                loadLanes (sum[i], p + width * i);
        }

        for (int w = first ? 1 : 0; w < ways; ++w)
        {
            for (int i = 0; i < half; ++i)
            {
                const int a = 2 * half * w + i;
                sum[i] += y[a] * gain[a] + y[a + half] * gain[a + half];
            }
        }

        for (int i = 0; i < half; ++i)
            storeLanes (p + width * i, sum[i]);
    }

    // Driven two-pole resonators y = c y1 - r2 y2 + gin drive, each sample's left and
    // right sums gathered in accL and accR (kAccLanes a sample), then added to the
    // output.
    struct ResonatorKernel
    {
        struct Args
        {
            const double* c;
            const double* r2;
            const double* gin;
            const double* gl;
            const double* gr;
            double* y1;
            double* y2;
            const double* drive;
            int len;
            double* accL;
            double* accR;
            double* outL;
            double* outR;
        };

        static constexpr int kWaysPlain = 1;
        static constexpr int kWaysAvx2 = 1;
        static constexpr int kWaysAvx512 = 2;

        template <typename V, int ways, bool first>
        TAVLO_LANES_INLINE void run (const Args& a, int offset)
        {
            constexpr int width = sizeof (V) / sizeof (double);
            constexpr int nv = ways * kGroup / width;
            double* const y1 = a.y1 + offset;
            double* const y2 = a.y2 + offset;
            const double* const drive = a.drive;
            const int len = a.len;
            V cv[nv], qv[nv], gv[nv], lv[nv], rv[nv], av[nv], bv[nv];

            for (int j = 0; j < nv; ++j)
            {
                loadLanes (cv[j], a.c + offset + width * j);
                loadLanes (qv[j], a.r2 + offset + width * j);
                loadLanes (gv[j], a.gin + offset + width * j);
                loadLanes (lv[j], a.gl + offset + width * j);
                loadLanes (rv[j], a.gr + offset + width * j);
                loadLanes (av[j], y1 + width * j);
                loadLanes (bv[j], y2 + width * j);
            }

            // Two samples a step, the states swapping roles as in the voices' kernel.
            int s = 0;

            for (; s + 1 < len; s += 2)
            {
                const double x0 = drive[s];
                const double x1 = drive[s + 1];

                for (int j = 0; j < nv; ++j)
                    bv[j] = cv[j] * av[j] - qv[j] * bv[j] + gv[j] * x0;

                for (int j = 0; j < nv; ++j)
                    av[j] = cv[j] * bv[j] - qv[j] * av[j] + gv[j] * x1;

                // Both channels take the same states, weighted by the per-resonator pans lv and
                // rv.
                addWeightedSums<V, ways, first> (a.accL + kAccLanes * s, bv, lv);
                addWeightedSums<V, ways, first> (a.accR + kAccLanes * s, bv, rv);
                addWeightedSums<V, ways, first> (a.accL + kAccLanes * (s + 1), av, lv);
                addWeightedSums<V, ways, first> (a.accR + kAccLanes * (s + 1), av, rv);
            }

            // An odd len takes one more sample. The states shift here, so av always ends holding
            // the newest output.
            if (s < len)
            {
                const double x = drive[s];

                for (int j = 0; j < nv; ++j)
                {
                    const V y = cv[j] * av[j] - qv[j] * bv[j] + gv[j] * x;
                    bv[j] = av[j];
                    av[j] = y;
                }

                addWeightedSums<V, ways, first> (a.accL + kAccLanes * s, av, lv);
                addWeightedSums<V, ways, first> (a.accR + kAccLanes * s, av, rv);
            }

            // y1 is stored from av, the newest sample, and y2 from bv, the one before it, as the
            // next call loads them.
            for (int j = 0; j < nv; ++j)
            {
                storeLanes (y1 + width * j, av[j]);
                storeLanes (y2 + width * j, bv[j]);
            }
        }

        template <typename V>
        TAVLO_LANES_INLINE void finish (const Args& a)
        {
            // Each sample's kAccLanes partial sums are folded into one value and added to the
            // output.
            for (int s = 0; s < a.len; ++s)
            {
                a.outL[s] += sumAccumulator (a.accL + kAccLanes * s);
                a.outR[s] += sumAccumulator (a.accR + kAccLanes * s);
            }
        }
    };
}

void PluckEngine::buildSymp()
{
    const double tuneA = p[Param::tuneA];
    const double decay = p[Param::decay];
    const double width = p[Param::width];
    const double ny = kNyquistShare * sr;
    double part[PartialRow::count];

    symList.clear();

    for (int n = LO; n <= HI; ++n)
    {
        // Note n owns entries symStart[n - LO] up to symStart[n - LO + 1] - 1. A note whose
        // partials are all skipped gets an empty range.
        symStart[n - LO] = static_cast<int32_t> (symList.size());

        const int ks = n < kSplitNote ? kLowPartials : kHighPartials;
        // For example, n = 57 with tuneA 440 gives f0 = 220 Hz.
        const double f0 = tuneA * ScalarMath::exp2 ((n - 69) / 12.0);
        double gainL = 1.0;
        double gainR = 1.0;
        panFor (n, width, gainL, gainR);
        // ref is set from partial 1 before the skip test below, so it stays the reference even
        // when that partial gets no resonator.
        double ref = 0.0;

        for (int k = 0; k < ks; ++k)
        {
            partial (n, 1.0, k, part);
            const double f = f0 * (k + 1) * part[PartialRow::stretch];
            const double lev = std::max (part[PartialRow::level1], part[PartialRow::level2]);

            if (k == 0)
                ref = lev;

            if (f >= ny || lev < kFloorDb)
                continue;

            // This takes the longer of the two ring times, counting the second only when level2 is
            // above kUnmeasured, and scales it by decay.
            const double t = std::max (part[PartialRow::ringTime1],
                                       part[PartialRow::level2] > PartialRow::kUnmeasured ? part[PartialRow::ringTime2] : 0.0) *
                decay;
            // A partial 6 dB below the fundamental gets 0.501. A louder one is capped at 1.
            const double level = ScalarMath::exp10 (std::min (0.0, lev - ref) / 20.0);
            symList.push_back ({ f, t, level, gainL, gainR });
        }
    }

    symN = static_cast<int32_t> (symList.size());
    // This closes HI's range, so symStart[note - LO + 1] is valid for every note.
    symStart[kSymIndexSize - 1] = symN;

    // Reserved once for any bank, so a rebuild on the audio thread never reallocates.
    for (auto* a : { &sc, &sr2, &sg, &sy1, &sy2, &sL, &sR, &sOn })
        if (a->capacity() < static_cast<size_t> (kSymListReserve))
            a->reserve (kSymListReserve);

    const size_t count = static_cast<size_t> (symN);
    sc.assign (count, 0.0);
    sr2.assign (count, 0.0);
    sg.assign (count, 0.0);
    sy1.assign (count, 0.0);
    sy2.assign (count, 0.0);
    sL.assign (count, 0.0);
    sR.assign (count, 0.0);
    // sOn is 1 for a resonator that may be driven; runSympathetic sets it to 0 for sounding notes.
    sOn.assign (count, 1.0);

    for (size_t i = 0; i < count; ++i)
    {
        const SympatheticSpec& s = symList[i];
        const double w = TwoPole::angularStep (s.freqHz, sr);
        // The ring time is floored at 0.05 s before the pole radius is derived from it.
        const auto poles = TwoPole::polesFor (w, std::max (s.t60, kMinResonatorT60), sr);
        const double r = poles.radius;
        sc[i] = poles.c;
        sr2[i] = poles.r2;
        // (1 - r)·|1 - r e^(2jw)| is about the reciprocal of the resonator's peak gain. The peak
        // response is therefore near SYMP_G·level, whatever the ring time.
        sg[i] = SYMP_G * s.level * (1.0 - r) * std::sqrt (1.0 - 2.0 * r * ScalarMath::cosine (2.0 * w) + r * r);
        sL[i] = s.gainL;
        sR[i] = s.gainR;
    }

    symTuneA = tuneA;
    symDecay = decay;
    symWidth = width;
}

// Drives the resonators of the strings that are not sounding from the voices' sum.
void PluckEngine::runSympathetic (int n)
{
    // A sounding note's resonators get no drive this call, but they are not cleared, so they ring
    // on.
    std::fill (sOn.begin(), sOn.end(), 1.0);

    for (const auto& v : voices)
        if (v.active && v.note >= LO)
            for (int q = symStart[v.note - LO]; q < symStart[v.note - LO + 1]; ++q)
                sOn[q] = 0.0;

    // mAbs is the block's peak drive; when it is 0, undriven quiet resonators can be set to rest.
    double mAbs = 0.0;

    for (int s = 0; s < n; ++s)
        mAbs = std::max (mAbs, std::abs (mono[s]));

    const double gs = p[Param::symp];

    // The negated test also returns for a NaN gain.
    if (! (gs > 0.0) || symN == 0)
        return;

    int m = 0;

    for (int i = 0; i < symN; ++i)
    {
        const double gin = sg[i] * gs * sOn[i];

        // A resonator with no input and summed state below 1e-8 is zeroed and skipped. One still
        // ringing keeps running even without drive.
        if ((gin == 0.0 || mAbs == 0.0) && std::abs (sy1[i]) + std::abs (sy2[i]) < kQuietState)
        {
            sy1[i] = sy2[i] = 0.0;
            continue;
        }

        // Entries are packed densely; symRunIdx maps each back to its bank slot.
        symRunIdx[m] = i;
        symRunC[m] = sc[i];
        symRunR2[m] = sr2[i];
        symRunG[m] = gin;
        symRunL[m] = sL[i];
        symRunR[m] = sR[i];
        symRunY1[m] = sy1[i];
        symRunY2[m] = sy2[i];
        ++m;
    }

    if (m == 0)
        return;

    const int groups = (m + kGroup - 1) / kGroup;

    // Padding up to whole groups has zero coefficients, gain and state, so it adds exact zeros.
    for (int j = m; j < groups * kGroup; ++j)
        symRunC[j] = symRunR2[j] = symRunG[j] = symRunL[j] = symRunR[j] = symRunY1[j] = symRunY2[j] = 0.0;

    // The state carries across chunks in symRunY1 and symRunY2. Each chunk overwrites laneAcc and
    // laneAccR from their first group.
    for (int start = 0; start < n; start += kChunk)
    {
        const int len = std::min (kChunk, n - start);
        GroupKernels::run<ResonatorKernel> (kernels, { symRunC, symRunR2, symRunG, symRunL, symRunR, symRunY1, symRunY2, mono + start, len, laneAcc, laneAccR, outL + start, outR + start },
                                            groups);
    }

    // Only the packed resonators' states changed, so only they are written back.
    for (int j = 0; j < m; ++j)
    {
        sy1[symRunIdx[j]] = symRunY1[j];
        sy2[symRunIdx[j]] = symRunY2[j];
    }
}
