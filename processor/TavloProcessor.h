#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <atomic>
#include <mutex>

#include "engine/PluckEngine.h"
#include "engine/ParameterSpecs.h"
#include "processor/OutputChain.h"
#include "processor/UiEvent.h"

class TavloProcessor : public juce::AudioProcessor, public juce::AudioProcessorValueTreeState::Listener, public juce::Timer
{
public:
    static constexpr int kVizSize = 57;
    static constexpr int kWaveSize = 2048;
    static constexpr int kUiQueueSize = 512;
    // A rate outside this range, or one that is not finite, leaves the processor unprepared
    // and silent until the next valid prepare. The lowest is the lowest whole rate at which
    // every stage stays stable: below it the body equaliser's peak lies at or above Nyquist
    // and its filter has a pole on or outside the unit circle.
    static constexpr double kMinSampleRate = 397.0;
    static constexpr double kMaxSampleRate = 768000.0;

    TavloProcessor();
    ~TavloProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    void parameterChanged (const juce::String& parameterID, float newValue) override;
    void timerCallback() override;

    void pushUiEvent (int type, int data, float value);
    void rebuildRoomImpulse();

    // What the editor reads and drives.
    std::atomic<int> stateVersion { 1 };
    std::atomic<float> outputPeak { 0.0f };
    std::atomic<float> cpuLoad { 0.0f };
    // Written by the audio thread while the editor reads them: one relaxed atomic per element.
    std::atomic<float> vizValues[kVizSize] = {};
    std::atomic<float> waveRing[kWaveSize] = {};
    std::atomic<int> waveWritePos { 0 };
    juce::AudioProcessorValueTreeState parameters;
    std::atomic<float>* rawValues[Param::count] = {};
    juce::RangedAudioParameter* parameterPointers[Param::count] = {};

    // Tests reach the private state through this, and only through this.
    struct TestAccess;

private:
    friend struct TestAccess;

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    void handleUiEvent (const UiEvent& event);

    // Block stages after the engine has rendered (the right channel is null on a mono bus).
    void captureWave (const float* left, const float* right, int numSamples);
    void rebuildRoomImpulseLocked();   // roomBuildMutex held
    void updateMeters (const juce::AudioBuffer<float>& buffer, int numSamples, juce::int64 startTicks);

    // Block steps before the engine renders.
    void transferParameters();
    void drainUiEvents();
    void handleMidiMessage (const juce::MidiMessage& message);

    // Any thread: parameter `index` was written by someone other than the timer's own
    // publication. For "pos" and "damp" that value is newer than a controller's pending one.
    void supersedeControllerValue (int index);

    PluckEngine engine;
    double lastApplied[Param::count];
    juce::AbstractFifo uiEventFifo { kUiQueueSize };
    UiEvent uiEvents[kUiQueueSize];
    std::atomic<float> pendingPos { -1.0f };
    std::atomic<float> posEcho { -1.0f };
    std::atomic<float> pendingDamp { -1.0f };
    // Set with the pending value dropped: the next block takes the parameter's value,
    // whatever the echo of an earlier publication would say.
    std::atomic<bool> posWritten { false };
    std::atomic<bool> dampWritten { false };
    OutputChain outputChain;
    juce::AudioBuffer<float> renderScratch;       // the engine's right channel on a mono bus, both on a bus without any
    std::atomic<double> roomSizeBuilt { -1.0 };   // atomic: the timer reads it while a host thread prepares
    double preparedSampleRate = 48000.0;
    std::mutex roomBuildMutex;   // the preparing thread and the timer build one at a time; never the audio thread
    // Set when the last prepare named an unusable rate: blocks are silent until a valid one.
    std::atomic<bool> silentUntilPrepared { false };

    // Set by prepareToPlay: the next block copies every parameter into the engine,
    // "pos" included, whatever the last publication was.
    std::atomic<bool> fullParameterCopyDue { true };
    // Audio thread only: a "pos" publication was pending in an earlier block, so the
    // next change that the block sees may be its echo.
    bool posEchoDue = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TavloProcessor)
};
