#pragma once

#include <cstdint>
#include <vector>

#include "engine/ParameterSpecs.h"
#include "engine/PartialRow.h"

// One resonator of the sympathetic bank before it becomes filter coefficients.
struct SympatheticSpec
{
    double freqHz;
    double t60;
    double level;
    double gainL;
    double gainR;
};

// The string-synthesis engine: 32 voices of 100 partials, each partial two decaying
// sines (the string's two polarisations), plus soundboard knock, finger noise and the
// sympathetic string bank. Plain data, touched by one thread at a time; the processor
// and the display code read its fields directly (a voice's oscillators through
// Voice::envelopeSum and Voice::syncFields).
//
// One file per concern: PluckEngine.cpp construction and prepare, PartialLookup.cpp
// the partial table, NoteOn.cpp note on with its velocity, comb and settling maths,
// KeyRelease.cpp releases, pedal and panic, BlockRender.cpp the order of a call,
// VoiceBank.cpp the voices' render, SympatheticBank.cpp the sympathetic strings,
// Soundboard.cpp the knock, finger noise and soundboard; GroupKernels.h runs the
// kernels of the last three in every instruction-set build, and LaneCosine.h is the
// cosine that the pitch settling retunes with in all of them.
class PluckEngine
{
public:
    static constexpr int K = 100;        // partials per string
    static constexpr int NOSC = 2 * K;   // oscillator o = 2k + component
    static constexpr int NV = 32;        // voices
    static constexpr int LO = 48;        // C3
    static constexpr int HI = 96;        // C7
    static constexpr int kBlockCapacity = 4096;
    static constexpr int kNumBodyModes = 10;
    static constexpr int kSymIndexSize = HI - LO + 2;
    static constexpr int kNumParams = Param::count;
    static constexpr int kSymListReserve = 512;
    static constexpr double kPi = 3.14159265358979323846;
    static constexpr double kNyquistShare = 0.45;    // oscillators and resonators at or above 0.45 sr stay silent
    static constexpr double kEnvelopeStep = 128.0;   // samples per power of an oscillator's rb

    // Knock, finger noise and sympathetic strings (the page engine uses the same values).
    static constexpr double EX_T = 0.008;       // finger-noise envelope time constant, s
    static constexpr double BODY_G = 0.00023;   // knock into the soundboard resonators
    static constexpr double PLUCK_G = 0.12;     // 5000 Hz low-passed noise
    static constexpr double WHITE_G = 0.003;    // unfiltered noise
    static constexpr double MID_G = 0.7;        // 1800 Hz low-passed noise
    static constexpr double FINGER_K = 0.6;     // scale of the "pluck" parameter
    static constexpr double SYMP_G = 0.075;     // sympathetic resonance per unit of drive

    // process runs independent recursions side by side in groups of kGroup, over
    // stretches of kChunk samples, each sample summed into kAccLanes partial sums
    // (engine/Lanes.h says in which order).
    static constexpr int kGroup = 16;
    static constexpr int kChunk = 128;
    static constexpr int kAccLanes = 8;
    static constexpr int kOscPadded = (NOSC + kGroup - 1) / kGroup * kGroup;
    static constexpr int kMaxSym = 24 * 4 + 25 * 2;   // every string's resonators, none skipped
    static constexpr int kSymPadded = (kMaxSym + kGroup - 1) / kGroup * kGroup;
    static constexpr int kPartialsPadded = (K + kGroup - 1) / kGroup * kGroup;
    static constexpr int kPluckLanes = 2 * kPartialsPadded;   // a pluck's oscillators, component by component

    struct BodyMode
    {
        double freqHz;
        double t60;
    };

    static const BodyMode kBodyModes[kNumBodyModes];

    struct Voice
    {
        double y1[NOSC] = {};
        double y2[NOSC] = {};
        double c[NOSC] = {};
        double r2[NOSC] = {};
        double env[NOSC] = {};
        double rb[NOSC] = {};
        double wB[NOSC] = {};
        double rr[NOSC] = {};
        // The live oscillators packed into groups: which ones (runIdx), their
        // coefficients, states and envelopes, and rb^(n / 128) for calls of
        // runStepLength samples. Between calls the run, not c, y1, y2 and env, holds the
        // live oscillators' state (whenever the run is not stale), so a call touches
        // no other memory; syncFields() writes it back for a reader of those fields.
        // Packed from the fields when the voice starts (runStale), closed up when an
        // oscillator dies, which writes the dead one's fields back. runWB and runTwoR
        // (wB and 2 rr) are what the pitch settling retunes from, runLnRbHi + runLnRbLo
        // (ln rb in two parts) what the envelope steps are taken from.
        int32_t runIdx[NOSC] = {};
        double runC[kOscPadded] = {};
        double runR2[kOscPadded] = {};
        double runY1[kOscPadded] = {};
        double runY2[kOscPadded] = {};
        double runEnv[kOscPadded] = {};
        double runStep[kOscPadded] = {};
        double runLnRbHi[kOscPadded] = {};
        double runLnRbLo[kOscPadded] = {};
        double runWB[kOscPadded] = {};
        double runTwoR[kOscPadded] = {};
        int32_t runCount = 0;
        int32_t runStepLength = -1;
        bool runStale = true;
        double cents = 0.0;
        double panL = 1.0;
        double panR = 1.0;
        int32_t note = -1;   // -1 free, -2 fading out after a re-pluck
        bool active = false;
        bool held = false;
        double g = 1.0;
        double gT = 1.0;
        double gk = 0.0;
        double age = 0.0;
        double peak = 0.0;

        // Brings y1, y2 and env up to date from the run, for code that reads or
        // edits them; the next call packs the run again from the fields.
        void syncFields();

        // env[0] + ... + env[199] in index order, without writing anything back.
        double envelopeSum() const;
    };

    PluckEngine();
    ~PluckEngine();

    PluckEngine (const PluckEngine&) = delete;
    PluckEngine& operator= (const PluckEngine&) = delete;

    void prepare (double sampleRate);

    void noteOn (int note, double velocity);
    void noteOff (int note);
    void sustain (bool down);
    void panic();
    void damp (Voice& voice);
    void process (float* left, float* right, int numSamples);
    void buildSymp();

    // Six numbers of partial k at a pitch and layer weight: level 1 (dB), T60 1 (s),
    // level 2 (dB), T60 2 (s), beat (Hz), stretch. Reads only the constant tables.
    static void partial (double note, double w, int k, double* out);

    // One xorshift draw in [0, 1).
    double rnd()
    {
        uint32_t x = seed;
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        seed = x;
        return x / 4294967296.0;
    }

    double p[kNumParams];
    int32_t nAct = 0;
    int32_t nOsc = 0;
    int32_t lastNote = -1;
    double sr = 48000.0;
    uint32_t seed;
    std::vector<Voice> voices;
    bool pedal = false;
    double bc[kNumBodyModes] = {};
    double br2[kNumBodyModes] = {};
    double bs1[kNumBodyModes] = {};
    double bs2[kNumBodyModes] = {};
    double excEnv = 0.0;
    double nzEnv = 0.0;
    double excLp = 0.0;
    double excLp2 = 0.0;
    double excLp3 = 0.0;
    double excLevel = 0.0;
    double combAvg[kPartialsPadded] = {};
    double mono[kBlockCapacity] = {};
    double vb[kBlockCapacity] = {};
    double outL[kBlockCapacity] = {};
    double outR[kBlockCapacity] = {};
    int32_t symStart[kSymIndexSize] = {};
    int32_t symN = 0;
    std::vector<double> sc, sr2, sg, sy1, sy2, sL, sR, sOn;
    double symTuneA = -1.0;
    double symDecay = -1.0;
    double symWidth = -1.0;
    std::vector<SympatheticSpec> symList;

    // Which build of the rendering kernels runs; all give the same bits, so this only
    // changes the speed. Set to the fastest the processor supports.
    enum class Kernels : int32_t
    {
        plain,
        avx2,
        avx512
    };
    static Kernels fastestKernels();
    static bool runsKernels (Kernels k) { return static_cast<int> (k) <= static_cast<int> (fastestKernels()); }
    Kernels kernels = fastestKernels();

    // Scratch of process: the running sympathetic resonators, gathered into
    // contiguous groups.
    double gainRun[kBlockCapacity] = {};   // a gliding voice's gain at every sample
    double symRunC[kSymPadded] = {};
    double symRunR2[kSymPadded] = {};
    double symRunG[kSymPadded] = {};
    double symRunY1[kSymPadded] = {};
    double symRunY2[kSymPadded] = {};
    double symRunL[kSymPadded] = {};
    double symRunR[kSymPadded] = {};
    int32_t symRunIdx[kMaxSym] = {};
    double laneAcc[kChunk * kAccLanes] = {};
    double laneAccR[kChunk * kAccLanes] = {};

    // Scratch of noteOn (engine/PluckKernels.h): the generator's three draws of every
    // partial; each oscillator's amplitude before and after the comb, ring time and
    // frequency, oscillator 2k + c at [c kPartialsPadded + k], silent ones and the
    // padding 0; then the sounding ones alone, in oscillator order (which ones in
    // pluckLive), and what the voice takes from them.
    double pluckDraws[3][kPartialsPadded] = {};
    double pluckA0[kPluckLanes] = {};
    double pluckA[kPluckLanes] = {};
    double pluckT60[kPluckLanes] = {};
    double pluckHz[kPluckLanes] = {};
    int32_t pluckLive[NOSC] = {};
    double pluckLiveA[kOscPadded] = {};
    double pluckLiveT60[kOscPadded] = {};
    double pluckLiveHz[kOscPadded] = {};
    double pluckEnv[kPluckLanes] = {};
    double pluckWB[kPluckLanes] = {};
    double pluckR[kPluckLanes] = {};
    double pluckC[kPluckLanes] = {};
    double pluckR2[kPluckLanes] = {};
    double pluckY2[kPluckLanes] = {};
    double pluckRb[kPluckLanes] = {};

private:
    int pickVoice() const;
    static void panFor (int note, double width, double& left, double& right);
    void packVoice (Voice& voice) const;
    static void dropDeadOscillators (Voice& voice);
    int renderVoice (Voice& voice, int numSamples);
    void retuneVoice (Voice& voice, double frequencyFactor) const;
    void runSympathetic (int numSamples);
    void prepareComb();
    void prepareSoundboard();
    void runSoundboard (int numSamples);
};
