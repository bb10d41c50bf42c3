#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>
#include <string_view>

#include "editor/webhost/WebPageView.h"
#include "processor/TavloProcessor.h"

// The plug-in window: a web view that covers it and shows the embedded page, and the
// page protocol ("toPlugin" in, "state" and "tick" out on "fromPlugin").
class TavloEditor : public juce::AudioProcessorEditor, public juce::Timer
{
public:
    explicit TavloEditor (TavloProcessor& p);
    ~TavloEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void timerCallback() override;

    // The page file for a request path: its last segment, before any query.
    static std::optional<WebPageView::Resource> serveResource (const juce::String& path);

    // The same on the path's bytes as they came: anything but printable ASCII gets nothing.
    static std::optional<WebPageView::Resource> serveRawPath (std::string_view path);

    void handlePageMessage (juce::var message);
    void sendState();
    void emitToPage (juce::DynamicObject::Ptr message);

    static constexpr juce::uint32 kBackgroundColour = 0xff17120d;

    TavloProcessor& processorRef;
    WebPageView browser;
    bool pageReady = false;
    int lastStateVersion = 0;

private:
    static WebPageView::Options makeBrowserOptions (TavloEditor& editor, bool inDaw);
    void setParameterFromPage (const juce::String& id, double value);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TavloEditor)
};
