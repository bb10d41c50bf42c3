/*
 * Builds the plug-in window. The constructor creates a web view that fills the editor, loads the
 * page from the resource provider's root, which serveResource answers, and starts a 33 ms timer.
 * The page's "toPlugin" events reach handlePageMessage through a listener that holds the editor by
 * reference.
 */
#include "editor/TavloEditor.h"

namespace
{
    constexpr int kTimerIntervalMs = 33;
    constexpr int kMinWidth = 900, kMinHeight = 640;
    constexpr int kMaxWidth = 2800, kMaxHeight = 1900;
    constexpr int kStartWidth = 1280, kStartHeight = 720;
}

TavloEditor::TavloEditor (TavloProcessor& p)
    : juce::AudioProcessorEditor (p),
      processorRef (p),
      browser (makeBrowserOptions (*this, p.wrapperType != juce::AudioProcessor::wrapperType_Standalone))
{
    // The timer sends nothing until the page reports "ready" and sets this flag.
    pageReady = false;
    lastStateVersion = 0;
    addAndMakeVisible (browser);
    browser.goToURL (WebPageView::getResourceProviderRoot());
    setResizable (true, true);
    setResizeLimits (kMinWidth, kMinHeight, kMaxWidth, kMaxHeight);
    setSize (kStartWidth, kStartHeight);
    startTimer (kTimerIntervalMs);
}

TavloEditor::~TavloEditor()
{
    // Stopped here, before the members the callback reads are destroyed.
    stopTimer();
}

WebPageView::Options TavloEditor::makeBrowserOptions (TavloEditor& editor, bool inDaw)
{
    // The web profile lives in a folder of the user's own (created 0700 and refused when
    // it is not ours), not at a fixed name in the shared temporary directory.
    return WebPageView::Options()
        .withUserDataFolder (WebPageView::defaultUserDataFolder ("Tavlo.webview"))
        .withBackgroundColour (juce::Colour (kBackgroundColour))
        .withNativeIntegrationEnabled()
        .withInitialisationData ("inDaw", inDaw)
        .withKeepPageLoadedWhenBrowserIsHidden()
        .withResourceProvider ([] (const juce::String& path)
                               { return serveResource (path); })
        .withEventListener ("toPlugin", [&editor] (juce::var message)
                            { editor.handlePageMessage (message); });
}

void TavloEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (kBackgroundColour));
}

void TavloEditor::resized()
{
    browser.setBounds (0, 0, getWidth(), getHeight());
}
