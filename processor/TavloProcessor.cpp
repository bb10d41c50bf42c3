/*
 * Builds the processor's parameter tree from kParameterSpecs and readies it for audio. The
 * constructor caches each parameter's raw value and parameter pointer by index, listens to every
 * parameter and starts the timer; the destructor undoes the timer and the listeners. prepareToPlay
 * refuses a rate outside kMinSampleRate..kMaxSampleRate by going silent. For a valid rate it
 * records the rate under roomBuildMutex, prepares the engine and output chain, and marks every
 * parameter for a full copy. It then rebuilds the room impulse before letting blocks sound again.
 */
#include "processor/TavloProcessor.h"

#include <algorithm>
#include <limits>

namespace
{
    constexpr int kTimerIntervalMs = 33;
    constexpr double kTailSeconds = 12.0;
    const char* const kProgramName = "Medieval Tavlo";
}

TavloProcessor::TavloProcessor()
    : juce::AudioProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, "TAVLO", createParameterLayout())
{
    for (int i = 0; i < Param::count; ++i)
    {
        const auto* id = kParameterSpecs[i].id;
        // NaN equals no value, not even itself, so it stands for "nothing applied yet" until a
        // block applies a real value.
        lastApplied[i] = std::numeric_limits<double>::quiet_NaN();
        rawValues[i] = parameters.getRawParameterValue (id);
        parameterPointers[i] = parameters.getParameter (id);
        parameters.addParameterListener (id, this);
    }

    startTimer (kTimerIntervalMs);
}

TavloProcessor::~TavloProcessor()
{
    // Stopping the timer first keeps timerCallback from running while the listeners are being
    // removed.
    stopTimer();

    for (const auto& spec : kParameterSpecs)
        parameters.removeParameterListener (spec.id, this);
}

void TavloProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    // Nothing is sized or synthesised for such a rate: a zero rate would never finish,
    // a negative or huge one would ask for any amount of memory.
    if (! (sampleRate >= kMinSampleRate && sampleRate <= kMaxSampleRate))
    {
        // The negated form also refuses NaN, for which both comparisons are false; 300 Hz or 1 MHz
        // land here too.
        silentUntilPrepared.store (true);
        return;
    }

    {
        // A timer build in progress finishes at the old rate; ours below replaces it.
        const std::lock_guard<std::mutex> lock (roomBuildMutex);
        // Written under the mutex because a timer build reads the rate.
        preparedSampleRate = sampleRate;
    }

    engine.prepare (sampleRate);

    for (auto& value : lastApplied)
        value = std::numeric_limits<double>::quiet_NaN();
    // Set after lastApplied is cleared, so the next block copies every parameter, "pos" included,
    // at the new rate.
    fullParameterCopyDue.store (true);

    // A host that passes zero or a negative size still gets buffers of one sample.
    const int block = std::max (1, maximumExpectedSamplesPerBlock);
    outputChain.prepare ({ sampleRate, (juce::uint32) block, (juce::uint32) OutputChain::kChannels });
    // The latency is read only after prepare, since the chain's latency comes from its prepared
    // state.
    setLatencySamples (outputChain.getLatencySamples());
    renderScratch.setSize (OutputChain::kChannels, block, false, false, false);

    const std::lock_guard<std::mutex> lock (roomBuildMutex);
    // -1 marks no room as built at this rate before the locked rebuild.
    roomSizeBuilt.store (-1.0);
    rebuildRoomImpulseLocked();
    // Cleared last, so blocks stay silent until the impulse for this rate exists.
    silentUntilPrepared.store (false);
}

juce::AudioProcessorValueTreeState::ParameterLayout TavloProcessor::createParameterLayout()
{
    std::vector<std::unique_ptr<juce::RangedAudioParameter>> params;

    for (int i = 0; i < Param::count; ++i)
    {
        const auto& spec = kParameterSpecs[i];
        const juce::ParameterID id { spec.id, 1 };

        // "damp" becomes an on/off parameter that starts off, so its spec's range and default go
        // unused.
        if (i == Param::damp)
            params.push_back (std::make_unique<juce::AudioParameterBool> (id, spec.name, false));
        else
            params.push_back (std::make_unique<juce::AudioParameterFloat> (
                id, spec.name,
                juce::NormalisableRange<float> ((float) spec.min, (float) spec.max, 0.0f, 1.0f),
                (float) spec.defaultValue));
    }

    return { params.begin(), params.end() };
}

const juce::String TavloProcessor::getName() const { return "Tavlo"; }
void TavloProcessor::releaseResources() { }
double TavloProcessor::getTailLengthSeconds() const { return kTailSeconds; }
bool TavloProcessor::acceptsMidi() const { return true; }
bool TavloProcessor::producesMidi() const { return false; }
int TavloProcessor::getNumPrograms() { return 1; }
int TavloProcessor::getCurrentProgram() { return 0; }
void TavloProcessor::setCurrentProgram (int) { }
const juce::String TavloProcessor::getProgramName (int) { return kProgramName; }
void TavloProcessor::changeProgramName (int, const juce::String&) { }

bool TavloProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto out = layouts.getMainOutputChannelSet();
    // Only mono and stereo outputs are accepted; on mono the engine's right channel goes to
    // renderScratch.
    return out == juce::AudioChannelSet::stereo() || out == juce::AudioChannelSet::mono();
}
