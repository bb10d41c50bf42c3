#pragma once

#include <juce_dsp/juce_dsp.h>

#include "processor/LookaheadLimiter.h"
#include "processor/RoomImpulseSlot.h"

// Everything after the engine: the room (a convolved copy mixed back under two gliding
// gains), a compressor, make-up gain, the body equaliser and the look-ahead limiter.
// Works on the first two channels of a block and clears any beyond them.
class OutputChain
{
public:
    static constexpr int kChannels = 2;

    // The longest stretch the room's convolution is prepared for and fed at once. JUCE's
    // zero-latency convolution runs two FFTs of twice its prepared block on every call,
    // however short the call, so a host announcing a large maximum would pay for those
    // on each of its short calls. A larger partition is cheaper per sample on long calls
    // and dearer on short ones; 1024 is the cheapest on long calls of the partitions that
    // keep a 512-sample call within 1.5 times its cost for a host announcing 512 (2048
    // costs 1.7 times there). The output does not depend on it, only its rounding does.
    static constexpr int kRoomSliceSamples = 1024;

    // Readies every stage for the spec's rate and block size (at least 1; the room's
    // convolution for at most kRoomSliceSamples of it). The glides jump to their
    // targets; the room response is not touched.
    void prepare (const juce::dsp::ProcessSpec& spec);

    // Runs the first numSamples of block through the convolution in slices of at most
    // `slice` samples: it holds no more than the block it was prepared for.
    static void convolveInSlices (juce::dsp::Convolution& convolution, const juce::dsp::AudioBlock<float>& block,
                                  int numSamples, int slice);

    // Clears every stage's memory, keeping the settings and the glide targets.
    void reset();

    // Room amount, 0 to 1: sets both glide targets for the next block.
    void setWet (float amount);

    // In place on the context's block; a one-channel block runs mono. Grows the room
    // buffer only for a block longer than prepared.
    void process (const juce::dsp::ProcessContextReplacing<float>& context);

    // Any thread but the audio thread; publishers must not overlap. The response
    // reaches the convolution at the start of a later process call.
    void publishRoomImpulse (juce::AudioBuffer<float>&& response, double sampleRate);
    bool isRoomImpulsePending() const noexcept { return roomSlot.isPending(); }
    int getRoomImpulseLength() const { return room.getCurrentIRSize(); }

    int getLatencySamples() const noexcept { return limiter.getLookahead(); }

    struct TestAccess;

private:
    friend struct TestAccess;

    using Glide = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>;

    void mixRoom (float* left, float* right, int numSamples);
    void compress (const juce::dsp::AudioBlock<float>& block);

    juce::dsp::Convolution room;
    juce::dsp::Compressor<float> compressor;
    LookaheadLimiter limiter;
    juce::dsp::IIR::Filter<float> bodyEqL;
    juce::dsp::IIR::Filter<float> bodyEqR;
    juce::AudioBuffer<float> roomBuffer;
    Glide dryGain { 0.0f };
    Glide wetGain { 0.0f };
    int roomSlice = 0;          // the convolution runs in slices no longer than this
    RoomImpulseSlot roomSlot;   // built response waiting for the audio thread
};
