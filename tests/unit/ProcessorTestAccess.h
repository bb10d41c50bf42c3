/*
 * Gives tests and the benchmark views into private members of the limiter, the output chain and
 * the processor. Each view is a nested TestAccess struct that holds a reference to its target and
 * returns references or copies of that target's members. The processor's view hands out a chain
 * view, and the chain view hands out a limiter view, so a test can reach every level from one
 * processor. The inside() overloads at the end build a view from an object. A view must not
 * outlive the object it refers to.
 */
#pragma once

// The one way tests (and the benchmark) look inside the processor, its output chain and
// the limiter: each accessor names the piece of private state that a test checks.
#include "processor/TavloProcessor.h"

struct LookaheadLimiter::TestAccess
{
    // Held by const reference, so every accessor here only reads. The vectors come back by const
    // reference, so they show later processing for as long as the limiter lives.
    const LookaheadLimiter& limiter;

    int window() const { return limiter.window; }
    float gain() const { return limiter.gain; }
    int writePos() const { return limiter.writePos; }
    int reducedCount() const { return limiter.reducedCount; }
    float ceiling() const { return limiter.ceiling; }
    float releaseCoeff() const { return limiter.releaseCoeff; }
    const std::vector<float>& delayL() const { return limiter.delayL; }
    const std::vector<float>& delayR() const { return limiter.delayR; }
    const std::vector<float>& targetGain() const { return limiter.targetGain; }
    const std::vector<float>& minGain() const { return limiter.minGain; }
};

struct OutputChain::TestAccess
{
    OutputChain& chain;

    const Glide& dryGain() const { return chain.dryGain; }
    const Glide& wetGain() const { return chain.wetGain; }
    // Builds a fresh limiter view on each call, pointing at the chain's own limiter.
    LookaheadLimiter::TestAccess limiter() const { return { chain.limiter }; }
    const juce::AudioBuffer<float>& roomBuffer() const { return chain.roomBuffer; }
    const juce::dsp::IIR::Filter<float>& bodyEqL() const { return chain.bodyEqL; }
    const juce::dsp::IIR::Filter<float>& bodyEqR() const { return chain.bodyEqR; }
    RoomImpulseSlot& roomSlot() const { return chain.roomSlot; }
    juce::dsp::Convolution& room() const { return chain.room; }
};

struct TavloProcessor::TestAccess
{
    TavloProcessor& processor;

    PluckEngine& engine() const { return processor.engine; }
    // Returns a reference to the processor's fixed array of Param::count doubles, so a test can
    // index it and take its size without a copy.
    const double (&lastApplied() const)[Param::count] { return processor.lastApplied; }
    // The atomics are loaded here, so each of these gives a snapshot taken at the moment of the
    // call.
    float pendingPos() const { return processor.pendingPos.load(); }
    float posEcho() const { return processor.posEcho.load(); }
    float pendingDamp() const { return processor.pendingDamp.load(); }
    std::atomic<double>& roomSizeBuilt() const { return processor.roomSizeBuilt; }
    double preparedSampleRate() const { return processor.preparedSampleRate; }
    // A view built on demand. outputChain() below gives the chain itself for calls that no view
    // exposes.
    OutputChain::TestAccess chain() const { return { processor.outputChain }; }
    OutputChain& outputChain() const { return processor.outputChain; }
    const juce::AudioBuffer<float>& renderScratch() const { return processor.renderScratch; }

    // Takes every waiting page event off the queue, as the audio thread would, unplayed.
    std::vector<UiEvent> takeUiEvents() const
    {
        int s1, n1, s2, n2;
        auto& fifo = processor.uiEventFifo;
        // Asks for every ready event. The fifo's storage can wrap, so the read comes back as two
        // runs: s1/n1 first, then s2/n2 from the start of the storage array.
        fifo.prepareToRead (fifo.getNumReady(), s1, n1, s2, n2);

        std::vector<UiEvent> events;
        for (int i = 0; i < n1; ++i)
            events.push_back (processor.uiEvents[s1 + i]);
        for (int i = 0; i < n2; ++i)
            events.push_back (processor.uiEvents[s2 + i]);

        // Moves the read position past both runs, so the events taken are no longer waiting in the
        // queue.
        fifo.finishedRead (n1 + n2);
        return events;
    }

    int uiEventsWaiting() const { return processor.uiEventFifo.getNumReady(); }
};

namespace tavlo_test
{
    // Each overload returns a view bound to the object passed in; the object must outlive the
    // view.
    inline TavloProcessor::TestAccess inside (TavloProcessor& processor) { return { processor }; }
    inline LookaheadLimiter::TestAccess inside (const LookaheadLimiter& limiter) { return { limiter }; }
    inline OutputChain::TestAccess inside (OutputChain& chain) { return { chain }; }
}
