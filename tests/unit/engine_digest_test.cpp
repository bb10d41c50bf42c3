// The engine's exact output over fixed performances: notes, releases, the pedal,
// re-plucks, oscillators dying away, parameter moves, call sizes from 1 to 4096 and
// runs of steady host block sizes, bursts of plucks that steal voices, a panic and a
// prepare while strings ring, at three sample rates, with and without pitch settling,
// and with every build of the kernels. Each bit of the output and of what the displays
// read feeds one 64-bit FNV-1a digest, and each bit of the double-precision mix and of
// every oscillator's state a second, both compared with those of the engine as it was
// recorded: any change that alters the sound or the meters shows up here, and so does
// one that float rounding would hide (a different order of adds, a cosine rounded
// otherwise), since it changes the bits of the sound's future.
#include "engine_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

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

        void add (double x)
        {
            uint64_t bits;
            std::memcpy (&bits, &x, sizeof (bits));
            add (static_cast<uint32_t> (bits));
            add (static_cast<uint32_t> (bits >> 32));
        }
    };

    // Which performance a case plays, and with how much pitch settling: the settle
    // value is set at the start and again after every prepare, which resets it.
    enum class Script
    {
        mixedCalls,    // call sizes from 1 to 4096, never the same twice in a row
        steadyCalls,   // runs of steady 32-, 64-, 512- and 480-sample calls, a burst of
                       // plucks that steals voices, a panic, and a prepare at another rate
    };

    // Moves a parameter at set points of the mixed script; the rest of the time the
    // performance is notes, releases and the pedal.
    void moveParameters (PluckEngine& e, int call, double settle)
    {
        switch (call)
        {
            case 20: e.p[Param::symp] = 1.0; break;
            case 45: e.p[Param::damp] = 1.0; break;
            case 70: e.p[Param::decay] = 0.15; break;   // short rings: oscillators die within the script
            case 95:
                e.p[Param::settle] = settle;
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
        int cachedPowers = 0;       // calls in which a voice kept its envelope step of the last call
        int settlingCalls = 0;      // calls in which a voice's pitch was still settling
        int stolenVoices = 0;       // plucks that found every voice active
    };

    // Random notes, releases, pedal changes and re-plucks between two calls.
    void playEvents (PluckEngine& e, ScriptRandom& random, int events, bool& pedal, ScriptReach& reach)
    {
        for (int i = 0; i < events; ++i)
        {
            const int note = PluckEngine::LO + random.below (PluckEngine::HI - PluckEngine::LO + 1);
            const bool allActive = std::all_of (e.voices.begin(), e.voices.end(), [] (const auto& v)
                                                { return v.active; });

            switch (random.below (6))
            {
                case 0:
                case 1:
                case 2:
                    reach.stolenVoices += allActive ? 1 : 0;
                    e.noteOn (note, random.unit());
                    break;
                case 3: e.noteOff (e.lastNote >= 0 && random.below (2) == 0 ? e.lastNote : note); break;
                case 4:
                    pedal = ! pedal;
                    e.sustain (pedal);
                    break;
                default:
                    if (e.lastNote >= 0)
                        e.noteOn (e.lastNote, random.unit());
                    break;
            }
        }
    }

    // Many plucks at once, more than there are voices, so that the later ones take
    // over ringing voices.
    void playBurst (PluckEngine& e, ScriptRandom& random, ScriptReach& reach)
    {
        for (int i = 0; i < PluckEngine::NV + 12; ++i)
        {
            const bool allActive = std::all_of (e.voices.begin(), e.voices.end(), [] (const auto& v)
                                                { return v.active; });
            reach.stolenVoices += allActive ? 1 : 0;
            // Drawn one after the other: the order of a call's arguments is the compiler's.
            const double velocity = 0.3 + 0.7 * random.unit();
            const int note = PluckEngine::LO + random.below (PluckEngine::HI - PluckEngine::LO + 1);
            e.noteOn (note, velocity);
        }
    }

    // The steady script's calls: a size, how many calls of it, and what happens before
    // the run starts.
    struct SteadyRun
    {
        int size;
        int calls;
        enum class Before
        {
            nothing,
            burst,
            panic,
            prepare
        } before;
    };

    const SteadyRun kSteadyRuns[] = {
        { 32, 90, SteadyRun::Before::nothing },
        { 64, 60, SteadyRun::Before::burst },
        { 512, 20, SteadyRun::Before::nothing },
        { 480, 20, SteadyRun::Before::panic },
        { 32, 60, SteadyRun::Before::burst },
        { 480, 16, SteadyRun::Before::prepare },
        { 64, 60, SteadyRun::Before::nothing },
        { 512, 30, SteadyRun::Before::burst },
    };

    // Every bit of the output and of what the displays read: the counts, the last
    // note, and each voice's state, envelope sum and gain.
    void addCall (Digest& digest, const PluckEngine& e, const std::vector<float>& left, const std::vector<float>& right, int n)
    {
        for (int s = 0; s < n; ++s)
        {
            digest.add (left[static_cast<size_t> (s)]);
            digest.add (right[static_cast<size_t> (s)]);
        }

        digest.add (static_cast<uint32_t> (e.nAct));
        digest.add (static_cast<uint32_t> (e.nOsc));
        digest.add (static_cast<uint32_t> (e.lastNote));

        for (const auto& v : e.voices)
        {
            digest.add (static_cast<uint32_t> (v.active));
            digest.add (static_cast<uint32_t> (v.note));
            digest.add (v.envelopeSum());
            digest.add (v.g);
        }
    }

    // Every bit of the call's double-precision mix, before the conversion to float, and
    // every active voice's oscillator states and coefficients, o = 0 to 199. Between
    // calls the run holds the live oscillators; this reads it without syncing it back,
    // which would make the next call pack the run again.
    void addMixAndStates (Digest& digest, const PluckEngine& e, int n)
    {
        for (int s = 0; s < n; ++s)
        {
            digest.add (e.outL[s]);
            digest.add (e.outR[s]);
            digest.add (e.mono[s]);
        }

        for (const auto& v : e.voices)
        {
            if (! v.active)
                continue;

            double y1[PluckEngine::NOSC], y2[PluckEngine::NOSC], c[PluckEngine::NOSC];
            std::copy (std::begin (v.y1), std::end (v.y1), y1);
            std::copy (std::begin (v.y2), std::end (v.y2), y2);
            std::copy (std::begin (v.c), std::end (v.c), c);

            if (! v.runStale)
            {
                for (int j = 0; j < v.runCount; ++j)
                {
                    const int o = v.runIdx[j];
                    y1[o] = v.runY1[j];
                    y2[o] = v.runY2[j];
                    c[o] = v.runC[j];
                }
            }

            for (int o = 0; o < PluckEngine::NOSC; ++o)
            {
                digest.add (y1[o]);
                digest.add (y2[o]);
                digest.add (c[o]);
            }
        }
    }

    struct Digests
    {
        uint64_t output;
        uint64_t mix;   // the double mix and the oscillator states
    };

    struct ScriptCase
    {
        Script script;
        double rate;
        double secondRate;   // of the steady script's prepare
        double settle;
        Digests recorded;
    };

    Digests renderScript (const ScriptCase& c, PluckEngine::Kernels kernels, ScriptReach& reach)
    {
        auto e = makeEngine (c.rate);
        e->kernels = kernels;
        e->p[Param::settle] = c.settle;
        ScriptRandom random { 0x5eed0f7a1b0ULL };
        Digest digest, mixDigest;
        std::vector<float> left (PluckEngine::kBlockCapacity), right (PluckEngine::kBlockCapacity);
        bool pedal = false;

        auto renderCall = [&] (int n, int events)
        {
            const int voicesBefore = e->nAct;
            const int oscillatorsBefore = e->nOsc;

            for (const auto& v : e->voices)
            {
                if (v.active && ! v.runStale && v.runStepLength == n)
                {
                    ++reach.cachedPowers;
                    break;
                }
            }

            if (std::any_of (e->voices.begin(), e->voices.end(), [] (const auto& v)
                             { return v.active && v.cents > 0.02; }))
                ++reach.settlingCalls;

            e->process (left.data(), right.data(), n);
            reach.mostVoices = std::max (reach.mostVoices, static_cast<int> (e->nAct));

            if (e->nAct == voicesBefore && e->nOsc < oscillatorsBefore && events == 0)
                ++reach.oscillatorDeaths;

            addCall (digest, *e, left, right, n);
            addMixAndStates (mixDigest, *e, n);
        };

        if (c.script == Script::mixedCalls)
        {
            constexpr int kCalls = 220;

            for (int call = 0; call < kCalls; ++call)
            {
                moveParameters (*e, call, c.settle);
                const int events = random.below (4);
                playEvents (*e, random, events, pedal, reach);

                // Mostly short calls, as live hosts make them, now and then a long one.
                const int n = random.below (8) == 0 ? 1 + random.below (PluckEngine::kBlockCapacity)
                                                    : 1 + random.below (256);
                renderCall (n, events);
            }
        }
        else
        {
            e->p[Param::decay] = 0.25;   // short rings: oscillators die within the script
            e->p[Param::symp] = 1.0;

            for (const auto& run : kSteadyRuns)
            {
                switch (run.before)
                {
                    case SteadyRun::Before::burst: playBurst (*e, random, reach); break;
                    case SteadyRun::Before::panic: e->panic(); break;
                    case SteadyRun::Before::prepare:
                        e->prepare (c.secondRate);
                        e->p[Param::settle] = c.settle;
                        pedal = false;
                        playBurst (*e, random, reach);
                        break;
                    case SteadyRun::Before::nothing: break;
                }

                // Now and then an event between two calls; most calls have none.
                for (int call = 0; call < run.calls; ++call)
                {
                    const int events = random.below (6) == 0 ? 1 + random.below (3) : 0;
                    playEvents (*e, random, events, pedal, reach);
                    renderCall (run.size, events);
                }
            }
        }

        return { digest.value, mixDigest.value };
    }

    const ScriptCase kRecorded[] = {
        { Script::mixedCalls, 44100.0, 0.0, 1.0, { 0x5290c08d186c1b09ULL, 0x38d73f0bd4f59e89ULL } },
        { Script::mixedCalls, 48000.0, 0.0, 1.0, { 0xd678c34d0123e40aULL, 0xcdfbe4bc8340faa5ULL } },
        { Script::mixedCalls, 96000.0, 0.0, 1.0, { 0x2abe0fdb44d7161fULL, 0xb271dea40a4a04beULL } },
        { Script::mixedCalls, 48000.0, 0.0, 0.0, { 0x3323f3a2f9424fecULL, 0xdc44d5a4b74c9d3cULL } },
        { Script::steadyCalls, 48000.0, 44100.0, 1.0, { 0x51430e4250fb276ULL, 0xff7d5bcd1a692fccULL } },
        { Script::steadyCalls, 48000.0, 44100.0, 0.0, { 0x2380d4f480ab7ec1ULL, 0xdc031e8514899081ULL } },
        { Script::steadyCalls, 44100.0, 96000.0, 2.0, { 0x18223b92422b4474ULL, 0xb183068a5d10e4baULL } },
        { Script::steadyCalls, 44100.0, 96000.0, 0.0, { 0xcd5b3de543a4583aULL, 0x6bec2cdc020c1e94ULL } },
    };
}

// The engine computes its exponentials, powers, logarithms, sines and cosines with
// functions of its own (engine/ScalarMath.h and the lanes' headers), not the C
// library's, so these digests hold on every platform, the Windows build included.
TEST (EngineDigest, ScriptsRenderTheRecordedBitsWithEveryKernelBuild)
{
    const PluckEngine::Kernels builds[] = { PluckEngine::Kernels::plain, PluckEngine::Kernels::avx2,
                                            PluckEngine::Kernels::avx512 };

    for (const auto& c : kRecorded)
    {
        const bool steady = c.script == Script::steadyCalls;
        const Digests expected = c.recorded;

        for (const auto kernels : builds)
        {
            if (! PluckEngine::runsKernels (kernels))
                continue;

            ScriptReach reach;
            const Digests got = renderScript (c, kernels, reach);
            const std::string name = std::string (steady ? "steady" : "mixed") + " calls at " + std::to_string (c.rate) + ", settle " + std::to_string (c.settle) + ", kernels " + std::to_string (static_cast<int> (kernels));
            EXPECT_EQ (reach.mostVoices, PluckEngine::NV) << name;
            EXPECT_GT (reach.oscillatorDeaths, 10) << name;
            EXPECT_EQ (reach.settlingCalls > 0, c.settle > 0.0) << name;

            if (steady)
            {
                EXPECT_GT (reach.cachedPowers, 200) << name;
                EXPECT_GT (reach.stolenVoices, 30) << name;
            }

            EXPECT_EQ (got.output, expected.output) << name << ": output digest 0x" << std::hex << got.output;
            EXPECT_EQ (got.mix, expected.mix) << name << ": mix digest 0x" << std::hex << got.mix;
        }
    }
}
