#include "editor/TavloEditor.h"

#include "editor/PageFieldReading.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
    constexpr double kFallbackRate = 48000.0;
    constexpr int kLoadIndex = 3;   // the display vector's slot that carries the load

    // An event's value as a float; a finite double beyond float's range stays finite.
    float eventValue (double v) noexcept
    {
        constexpr double largest = std::numeric_limits<float>::max();
        return (float) std::clamp (v, -largest, largest);
    }
}

void TavloEditor::handlePageMessage (juce::var message)
{
    const auto t = message["t"].toString();
    auto& target = processorRef;

    // A value that reads as no finite number is ignored with its message; notes go into
    // the queue as they came, and the engine ignores those outside its strings.
    const auto v = PageFieldReading::toDouble (message["v"]);
    const bool valueIsFinite = std::isfinite (v);

    if (t == "ready")
    {
        pageReady = true;
        sendState();
    }
    else if (t == "set")
    {
        if (valueIsFinite)
            setParameterFromPage (message["k"].toString(), v);
    }
    else if (t == "on")
    {
        if (valueIsFinite)
            target.pushUiEvent (UiEvent::noteOn, PageFieldReading::toInt (message["n"]), eventValue (v));
    }
    else if (t == "off")
        target.pushUiEvent (UiEvent::noteOff, PageFieldReading::toInt (message["n"]), 0.0f);
    else if (t == "cc" || t == "at" || t == "bend")
    {
        const int type = t == "cc" ? UiEvent::cc : (t == "at" ? UiEvent::at : UiEvent::bend);

        if (valueIsFinite)
            target.pushUiEvent (type, 0, eventValue (v));
    }
    else if (t == "sus")
        target.pushUiEvent (UiEvent::sustain, 0, PageFieldReading::toBool (message["v"]) ? 1.0f : 0.0f);
    else if (t == "panic")
        target.pushUiEvent (UiEvent::panic, 0, 0.0f);
    else if (t == "copy")
        juce::SystemClipboard::copyTextToClipboard (message["text"].toString());
}

void TavloEditor::setParameterFromPage (const juce::String& id, double value)
{
    for (int i = 0; i < Param::count; ++i)
    {
        if (id == kParameterSpecs[i].id)
        {
            // Clamped before narrowing, so a huge finite value cannot become infinite.
            auto* parameter = processorRef.parameterPointers[i];
            parameter->setValueNotifyingHost (parameter->convertTo0to1 ((float) clampToSpec (value, i)));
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
