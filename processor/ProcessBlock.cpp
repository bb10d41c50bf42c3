#include "processor/TavloProcessor.h"

#include "processor/PendingValue.h"
#include "processor/RoomImpulseSynth.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace
{
    constexpr float kNothingPending = -1.0f;
    constexpr int kShortMessageBytes = 3;

    // The processor whose timer is publishing a controller value on this thread: the
    // parameter's listeners then hear the publication, not a newer write.
    thread_local const TavloProcessor* publishingProcessor = nullptr;

    struct ScopedPublication
    {
        explicit ScopedPublication (const TavloProcessor& processor) : previous (std::exchange (publishingProcessor, &processor)) { }
        ~ScopedPublication() { publishingProcessor = previous; }

        const TavloProcessor* const previous;
    };

    // The engine's buffers hold kBlockCapacity samples: longer stretches are split.
    void renderStretch (PluckEngine& engine, float* left, float* right, int from, int to)
    {
        while (from < to)
        {
            const int count = std::min (to - from, PluckEngine::kBlockCapacity);
            engine.process (left + from, right + from, count);
            from += count;
        }
    }
}

void TavloProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages)
{
    if (silentUntilPrepared.load())
    {
        buffer.clear();
        midiMessages.clear();
        return;
    }

    juce::ScopedNoDenormals noDenormals;
    const auto startTicks = juce::Time::getHighResolutionTicks();
    const int n = buffer.getNumSamples();
    const int numChannels = buffer.getNumChannels();

    transferParameters();
    drainUiEvents();

    // The engine always renders a stereo pair: a channel the bus lacks goes to scratch,
    // so a bus without channels still advances it. Grows only for a longer block.
    if (numChannels < 2 && renderScratch.getNumSamples() < n)
        renderScratch.setSize (OutputChain::kChannels, n, false, false, true);

    float* left = numChannels > 0 ? buffer.getWritePointer (0) : renderScratch.getWritePointer (0);
    float* right = numChannels > 1 ? buffer.getWritePointer (1) : renderScratch.getWritePointer (1);

    int pos = 0;

    for (const auto metadata : midiMessages)
    {
        const int at = juce::jlimit (0, n, metadata.samplePosition);

        if (at > pos)
        {
            renderStretch (engine, left, right, pos, at);
            pos = at;
        }

        // Notes and controllers are three-byte messages; nothing longer is built,
        // so system-exclusive data never allocates here.
        if (metadata.numBytes == kShortMessageBytes)
            handleMidiMessage (metadata.getMessage());
    }

    renderStretch (engine, left, right, pos, n);
    midiMessages.clear();

    if (numChannels == 0)
        return;

    if (numChannels == 1)
        for (int i = 0; i < n; ++i)
            left[i] = (left[i] + right[i]) * 0.5f;

    float* const hostRight = numChannels > 1 ? right : nullptr;

    captureWave (left, hostRight, n);
    outputChain.setWet (rawValues[Param::wet]->load());
    juce::dsp::AudioBlock<float> block (buffer);
    outputChain.process (juce::dsp::ProcessContextReplacing<float> (block));
    updateMeters (buffer, n, startTicks);
}

void TavloProcessor::transferParameters()
{
    const bool fullCopy = fullParameterCopyDue.exchange (false);

    if (fullCopy)
        posEchoDue = false;

    for (int i = 0; i < Param::count; ++i)
    {
        // A write drops the pending value before it raises its flag, and the flag is
        // taken here before the pending value is loaded: a value still pending beside
        // the flag came from a controller after that write.
        const bool written = i == Param::pos ? posWritten.exchange (false)
            : i == Param::damp               ? dampWritten.exchange (false)
                                             : false;

        const auto loaded = i == Param::pos ? loadPendingFirst (pendingPos, *rawValues[i])
            : i == Param::damp              ? loadPendingFirst (pendingDamp, *rawValues[i])
                                            : PendingAndPublished { kNothingPending, rawValues[i]->load() };
        const float pending = loaded.pending;
        const float v = loaded.published;
        const double d = v;

        // A controller value that the timer has not yet published, and that no later
        // write replaced, is newer than anything the parameter holds.
        if (pending >= 0.0f)
        {
            engine.p[i] = std::min (1.0, (double) pending);   // "damp" is 0 or 1 as it is
            lastApplied[i] = pending;

            if (i == Param::pos)
                posEchoDue = true;

            continue;
        }

        if (i == Param::pos)
        {
            const bool echoDue = std::exchange (posEchoDue, false);

            if (d == lastApplied[i] && ! written)
                continue;

            // The first change after a publication is its echo: the engine has it already.
            if (written || ! (echoDue && v == posEcho.load()))
                engine.p[i] = clampToSpec (d, Param::pos);

            lastApplied[i] = d;
            continue;
        }

        if (d == lastApplied[i] && ! written)
            continue;

        engine.p[i] = clampToSpec (d, kParameterSpecs[i]);
        lastApplied[i] = d;
    }
}

void TavloProcessor::supersedeControllerValue (int index)
{
    if (publishingProcessor == this || (index != Param::pos && index != Param::damp))
        return;

    (index == Param::pos ? pendingPos : pendingDamp).store (kNothingPending);
    (index == Param::pos ? posWritten : dampWritten).store (true);
}

void TavloProcessor::handleMidiMessage (const juce::MidiMessage& message)
{
    if (message.isNoteOn())
    {
        engine.noteOn (message.getNoteNumber(), message.getFloatVelocity());
    }
    else if (message.isNoteOff())
    {
        engine.noteOff (message.getNoteNumber());
    }
    else if (message.isController())
    {
        const int controller = message.getControllerNumber();
        const float x = (float) message.getControllerValue() / 127.0f;

        if (controller == 1)
        {
            engine.p[Param::pos] = std::min (1.0, (double) x);
            lastApplied[Param::pos] = x;
            pendingPos.store (x);
            posEchoDue = true;
        }
        else if (controller == 64)
        {
            // Pressing the pedal switches key-up damping off, releasing it switches it
            // on, so the release damps the strings let go under the pedal.
            const bool down = x >= 0.5f;
            const double damping = down ? 0.0 : 1.0;

            if (engine.p[Param::damp] != damping)
            {
                engine.p[Param::damp] = damping;
                lastApplied[Param::damp] = damping;
                pendingDamp.store ((float) damping);
            }

            engine.sustain (down);
        }
        else if (controller == 120 || controller == 123)
        {
            engine.panic();
        }
    }
}

void TavloProcessor::timerCallback()
{
    // Each pending value is cleared only after its publication has reached the
    // parameter, so a block never sees "nothing pending" together with the old value.
    // A value the audio thread replaced meanwhile stays pending for the next tick.
    const float pos = pendingPos.load();

    if (pos >= 0.0f)
    {
        auto* parameter = parameterPointers[Param::pos];
        const float normalised = parameter->convertTo0to1 (pos);
        posEcho.store (parameter->convertFrom0to1 (normalised));
        const ScopedPublication publication (*this);
        parameter->setValueNotifyingHost (normalised);

        auto expected = pos;
        pendingPos.compare_exchange_strong (expected, kNothingPending);
    }

    const float damping = pendingDamp.load();

    if (damping >= 0.0f)
    {
        auto* parameter = parameterPointers[Param::damp];
        const ScopedPublication publication (*this);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (damping));

        auto expected = damping;
        pendingDamp.compare_exchange_strong (expected, kNothingPending);
    }

    const double size = clampToSpec (rawValues[Param::size]->load(), Param::size);
    const double built = roomSizeBuilt;

    if (std::abs (size - built) > RoomImpulse::kSizeTolerance)
        rebuildRoomImpulse();
}
