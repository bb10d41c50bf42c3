#include "editor/TavloEditor.h"

#include "processor/DecimalText.h"

#include <cmath>
#include <optional>

namespace
{
    constexpr double kFallbackRate = 48000.0;
    constexpr int kLoadIndex = 3;   // the display vector's slot that carries the load
    constexpr double kLowestNote = 0.0;
    constexpr double kHighestNote = 127.0;

    // A field as a number; a missing field, or any field of a message that is not an
    // object, reads as 0. Nothing when it is no finite number: such a message is
    // ignored. A string counts only when it is plain decimal text, because JUCE's own
    // reading of a string overflows on long digit runs and huge exponents.
    std::optional<double> numberField (const juce::var& message, const char* name)
    {
        const auto& field = message[name];
        const auto value = field.isString() ? DecimalText::read (field.toString().toStdString())
                                            : std::optional<double> (static_cast<double> (field));

        return value && std::isfinite (*value) ? value : std::nullopt;
    }

    // A MIDI note, checked before it becomes an int.
    std::optional<int> noteField (const juce::var& message)
    {
        const auto n = numberField (message, "n");

        if (! n || ! (*n >= kLowestNote && *n <= kHighestNote))
            return std::nullopt;

        return (int) *n;
    }
}

void TavloEditor::handlePageMessage (juce::var message)
{
    const auto t = message["t"].toString();
    auto& target = processorRef;
    const auto v = numberField (message, "v");

    if (t == "ready")
    {
        pageReady = true;
        sendState();
    }
    else if (t == "set")
    {
        if (v)
            setParameterFromPage (message["k"].toString(), *v);
    }
    else if (t == "on")
    {
        if (const auto n = noteField (message); n && v)
            target.pushUiEvent (UiEvent::noteOn, *n, (float) *v);
    }
    else if (t == "off")
    {
        if (const auto n = noteField (message))
            target.pushUiEvent (UiEvent::noteOff, *n, 0.0f);
    }
    else if (t == "cc" || t == "at" || t == "bend")
    {
        const int type = t == "cc" ? UiEvent::cc : (t == "at" ? UiEvent::at : UiEvent::bend);

        if (v)
            target.pushUiEvent (type, 0, (float) *v);
    }
    else if (t == "sus")
    {
        // JUCE reads a string as a boolean through its overflowing integer parsing: a
        // string reads as false.
        const auto& down = message["v"];
        target.pushUiEvent (UiEvent::sustain, 0, ! down.isString() && (bool) down ? 1.0f : 0.0f);
    }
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
