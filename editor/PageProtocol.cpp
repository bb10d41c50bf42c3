#include "editor/TavloEditor.h"

namespace
{
    constexpr double kFallbackRate = 48000.0;
    constexpr int kLoadIndex = 3;   // the display vector's slot that carries the load

    // A missing field, or any field of a message that is not an object, reads as 0.
    float numberField (const juce::var& message, const char* name)
    {
        return (float) static_cast<double> (message[name]);
    }
}

void TavloEditor::handlePageMessage (juce::var message)
{
    const auto t = message["t"].toString();
    auto& target = processorRef;

    if (t == "ready")
    {
        pageReady = true;
        sendState();
    }
    else if (t == "set")
    {
        const auto value = numberField (message, "v");
        setParameterFromPage (message["k"].toString(), value);
    }
    else if (t == "on")
        target.pushUiEvent (UiEvent::noteOn, (int) message["n"], numberField (message, "v"));
    else if (t == "off")
        target.pushUiEvent (UiEvent::noteOff, (int) message["n"], 0.0f);
    else if (t == "cc")
        target.pushUiEvent (UiEvent::cc, 0, numberField (message, "v"));
    else if (t == "at")
        target.pushUiEvent (UiEvent::at, 0, numberField (message, "v"));
    else if (t == "bend")
        target.pushUiEvent (UiEvent::bend, 0, numberField (message, "v"));
    else if (t == "sus")
        target.pushUiEvent (UiEvent::sustain, 0, (bool) message["v"] ? 1.0f : 0.0f);
    else if (t == "panic")
        target.pushUiEvent (UiEvent::panic, 0, 0.0f);
    else if (t == "copy")
        juce::SystemClipboard::copyTextToClipboard (message["text"].toString());
}

void TavloEditor::setParameterFromPage (const juce::String& id, float value)
{
    for (int i = 0; i < Param::count; ++i)
    {
        if (id == kParameterSpecs[i].id)
        {
            auto* parameter = processorRef.parameterPointers[i];
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
            break;
        }
    }

    // The version this change produced is already known to the page: no echo.
    lastStateVersion = processorRef.stateVersion.load();
}

void TavloEditor::sendState()
{
    // Recorded before the values are read, so a change landing meanwhile goes out again.
    lastStateVersion = processorRef.stateVersion.load();

    auto* values = new juce::DynamicObject();

    for (int i = 0; i < Param::count; ++i)
        values->setProperty (kParameterSpecs[i].id, (double) processorRef.rawValues[i]->load());

    juce::DynamicObject::Ptr message = new juce::DynamicObject();
    message->setProperty ("t", "state");
    message->setProperty ("p", juce::var (values));
    emitToPage (message);
}

void TavloEditor::timerCallback()
{
    if (! pageReady)
        return;

    if (processorRef.stateVersion.load() != lastStateVersion)
        sendState();

    auto& source = processorRef;
    const auto rate = source.getSampleRate();

    juce::Array<juce::var> viz;
    viz.ensureStorageAllocated (TavloProcessor::kVizSize);

    for (const auto& v : source.vizValues)
        viz.add ((double) v.load (std::memory_order_relaxed));

    viz.set (kLoadIndex, (double) source.cpuLoad.load());

    juce::Array<juce::var> wave;
    wave.ensureStorageAllocated (TavloProcessor::kWaveSize);
    const int w = source.waveWritePos.load();

    for (int j = 0; j < TavloProcessor::kWaveSize; ++j)
        wave.add ((double) source.waveRing[(w + j) & (TavloProcessor::kWaveSize - 1)].load (std::memory_order_relaxed));

    juce::DynamicObject::Ptr tick = new juce::DynamicObject();
    tick->setProperty ("t", "tick");
    tick->setProperty ("level", (double) source.outputPeak.exchange (0.0f));
    tick->setProperty ("rate", rate > 0.0 ? rate : kFallbackRate);
    tick->setProperty ("viz", viz);
    tick->setProperty ("wave", wave);
    emitToPage (tick);
}

void TavloEditor::emitToPage (juce::DynamicObject::Ptr message)
{
    browser.emitEventIfBrowserIsVisible ("fromPlugin", juce::var (message.get()));
}
