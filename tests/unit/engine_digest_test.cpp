// The engine's exact output over a fixed performance: notes, releases, the pedal,
// re-plucks, oscillators dying away, parameter moves and call sizes from 1 to 4096,
// at three sample rates and with every build of the kernels. Each output bit feeds
// a 64-bit FNV-1a digest, compared with the digest of the engine as it was recorded,
// so any change that alters the sound shows up here.
#include "engine_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

using namespace enginetest;

namespace
{
    // A small deterministic generator of its own, so the script never depends on the
    // engine's generator or on a library's.
    struct ScriptRandom
    {
        uint64_t state;

        uint32_t next()
        {
            state = state * 6364136223846793005ULL + 1442695040888963407ULL;
            return static_cast<uint32_t> (state >> 33);
        }

        int below (int n) { return static_cast<int> (next() % static_cast<uint32_t> (n)); }
        double unit() { return next() / 2147483648.0; }
    };

    struct Digest
    {
        uint64_t value = 14695981039346656037ULL;

        void add (uint32_t word)
        {
            for (int i = 0; i < 4; ++i)
            {
                value ^= (word >> (8 * i)) & 0xffu;
                value *= 1099511628211ULL;
            }
        }

        void add (float x)
        {
            uint32_t bits;
            std::memcpy (&bits, &x, sizeof (bits));
            add (bits);
        }
    };

    // Moves a parameter at set points of the script; the rest of the time the
    // performance is notes, releases and the pedal.
    void moveParameters (PluckEngine& e, int call)
    {
        switch (call)
        {
            case 20: e.p[Param::symp] = 1.0; break;
            case 45: e.p[Param::damp] = 1.0; break;
            case 70: e.p[Param::decay] = 0.15; break;   // short rings: oscillators die within the script
            case 95:
                e.p[Param::settle] = 1.0;
                e.p[Param::pos] = 0.05;
                break;
            case 120:
                e.p[Param::tuneA] = 442.0;
                e.p[Param::width] = 0.3;
                break;
            case 150:
                e.p[Param::damp] = 0.0;
                e.p[Param::decay] = 1.0;
                break;
            case 175:
                e.p[Param::vary] = 1.0;
                e.p[Param::bright] = 0.9;
                break;
            default: break;
        }
    }

    // What the script reached, so the test shows that it covers what it claims.
    struct ScriptReach
    {
        int mostVoices = 0;
        int oscillatorDeaths = 0;   // calls in which oscillators died while their voices rang on
    };

    uint64_t renderScript (double rate, PluckEngine::Kernels kernels, ScriptReach& reach)
    {
        auto e = makeEngine (rate);
        e->kernels = kernels;
        ScriptRandom random { 0x5eed0f7a1b0ULL };
        Digest digest;
        std::vector<float> left (PluckEngine::kBlockCapacity), right (PluckEngine::kBlockCapacity);
        constexpr int kCalls = 220;
        bool pedal = false;

        for (int call = 0; call < kCalls; ++call)
        {
            moveParameters (*e, call);
            const int events = random.below (4);

            for (int i = 0; i < events; ++i)
            {
                const int note = PluckEngine::LO + random.below (PluckEngine::HI - PluckEngine::LO + 1);

                switch (random.below (6))
                {
                    case 0:
                    case 1:
                    case 2: e->noteOn (note, random.unit()); break;
                    case 3: e->noteOff (e->lastNote >= 0 && random.below (2) == 0 ? e->lastNote : note); break;
                    case 4:
                        pedal = ! pedal;
                        e->sustain (pedal);
                        break;
                    default:
                        if (e->lastNote >= 0)
                            e->noteOn (e->lastNote, random.unit());
                        break;
                }
            }

            // Mostly short calls, as live hosts make them, now and then a long one.
            const int n = random.below (8) == 0 ? 1 + random.below (PluckEngine::kBlockCapacity)
                                                : 1 + random.below (256);
            const int voicesBefore = e->nAct;
            const int oscillatorsBefore = e->nOsc;
            e->process (left.data(), right.data(), n);
            reach.mostVoices = std::max (reach.mostVoices, static_cast<int> (e->nAct));

            if (e->nAct == voicesBefore && e->nOsc < oscillatorsBefore && events == 0)
                ++reach.oscillatorDeaths;

            for (int s = 0; s < n; ++s)
            {
                digest.add (left[static_cast<size_t> (s)]);
                digest.add (right[static_cast<size_t> (s)]);
            }

            digest.add (static_cast<uint32_t> (e->nAct));
            digest.add (static_cast<uint32_t> (e->nOsc));
        }

        return digest.value;
    }

    struct DigestCase
    {
        double rate;
        uint64_t digest;
    };

    const DigestCase kRecorded[] = {
        { 44100.0, 0x532d3c5dcb8a9a78ULL },
        { 48000.0, 0x81f3c80f82347394ULL },
        { 96000.0, 0xd491fa25c9abcf2cULL },
    };
}

TEST (EngineDigest, ScriptRendersTheRecordedBitsWithEveryKernelBuild)
{
    const PluckEngine::Kernels builds[] = { PluckEngine::Kernels::plain, PluckEngine::Kernels::avx2,
                                            PluckEngine::Kernels::avx512 };

    for (const auto& c : kRecorded)
    {
        for (const auto kernels : builds)
        {
            if (! PluckEngine::runsKernels (kernels))
                continue;

            ScriptReach reach;
            const uint64_t got = renderScript (c.rate, kernels, reach);
            EXPECT_EQ (reach.mostVoices, PluckEngine::NV) << "rate " << c.rate;
            EXPECT_GT (reach.oscillatorDeaths, 10) << "rate " << c.rate;
            EXPECT_EQ (got, c.digest) << "rate " << c.rate << ", kernels " << static_cast<int> (kernels)
                                      << ": digest 0x" << std::hex << got;
        }
    }
}
