// WebPageView against a page host that sends bytes that are not valid text: none of them
// reaches the resource provider or a listener, and every request is still answered.

#include "WebPageView.h"
#include "MessageThread.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

// On the desk: a view starts its page host only once it is shown in a window.
TEST (WebPageViewOnDeskUntrusted, InvalidTextFromThePageHostGoesNowhere)
{
    if (const char* d = std::getenv ("DISPLAY"); d == nullptr || *d == 0)
        GTEST_SKIP() << "needs an X display with a window manager (tests/run-on-desk.sh)";

    // Filled on the message thread, read there until the window is gone.
    juce::StringArray requested, events;
    std::unique_ptr<juce::DocumentWindow> window;

    webhost::onMessageThread ([&]
                              {
        window = std::make_unique<juce::DocumentWindow> ("Tavlo untrusted page host test", juce::Colours::black, 0);
        auto* view = new WebPageView (WebPageView::Options {}
                                          .withPageHostExecutable (juce::File (TAVLO_UNTRUSTED_PAGE_HOST_PATH))
                                          .withResourceProvider ([&] (const juce::String& path) -> std::optional<WebPageView::Resource>
                                                                 {
                                  requested.add (path);
                                  return WebPageView::Resource { { std::byte { '<' } }, "text/html" }; })
                                          .withEventListener ("toPlugin", [&] (juce::var payload)
                                                              { events.add (payload.toString()); }));
        window->setContentOwned (view, false);
        window->setSize (320, 200);
        window->setVisible (true); });

    webhost::waitUntil ([&]
                        { return events.joinIntoString ("|").contains ("replies"); });
    webhost::onMessageThread ([&]
                              { window.reset(); });

    EXPECT_EQ (requested.joinIntoString ("|").toStdString(), "/index.html");
    EXPECT_EQ (events.joinIntoString ("|").toStdString(), "well-formed|replies 1:missing 2:missing 3:found");
}
