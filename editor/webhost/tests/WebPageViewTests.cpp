// WebPageView with the real TavloPageHost. WebPageViewOnDesk needs an X display with a
// window manager (tests/run-on-desk.sh under xvfb-run) and skips itself without one.

#include "WebPageView.h"
#include "ProcessScan.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>

namespace
{
    const juce::File helperProgram (TAVLO_PAGE_HOST_PATH);
    constexpr int kWaitMs = 30000;   // a hang, not a speed limit

    template <typename Condition>
    bool pumpUntil (Condition done, int timeoutMs = kWaitMs)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

        while (! done())
        {
            if (juce::Time::getMillisecondCounter() > end)
                return false;

            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        }

        return true;
    }

    WebPageView::Resource textResource (const char* text, const char* mime)
    {
        WebPageView::Resource r;
        const auto* bytes = reinterpret_cast<const std::byte*> (text);
        r.data.assign (bytes, bytes + std::strlen (text));
        r.mimeType = mime;
        return r;
    }

    const char* const pageHtml =
        "<!doctype html><html><head><meta charset=\"utf-8\">"
        "<style>html,body{margin:0;height:100%;background:#17120d;color:#e8d9c0;font:32px sans-serif}</style>"
        "<script src=\"js/page.js\"></script></head><body><p id=\"msg\">Tavlo page host</p></body></html>";

    const char* const pageJs =
        "const b = window.__JUCE__.backend;\n"
        "const send = (o) => b.emitEvent('toPlugin', o);\n"
        "b.addEventListener('fromPlugin', (p) => send({ t: 'echo', p: p }));\n"
        "window.addEventListener('resize', () => send({ t: 'size', w: innerWidth, h: innerHeight }));\n"
        "send({ t: 'hello', inDaw: window.__JUCE__.initialisationData.inDaw[0],\n"
        "       count: window.__JUCE__.initialisationData.inDaw.length, w: innerWidth, h: innerHeight });\n";

    std::optional<WebPageView::Resource> servePage (const juce::String& path)
    {
        if (path == "/")
            return textResource (pageHtml, "text/html");

        if (path == "/js/page.js")
            return textResource (pageJs, "text/javascript");

        return std::nullopt;
    }

    // The view hands its helper to a reaper: the group ends shortly after the view goes.
    bool groupEnds (pid_t group)
    {
        return pumpUntil ([group]
                          { return webhost::runningMembersOfGroup (group).empty(); },
                          5000);
    }

    struct Received
    {
        std::vector<juce::var> events;

        const juce::var* find (const char* type) const
        {
            for (auto& e : events)
                if (e.getProperty ("t", {}).toString() == type)
                    return &e;

            return nullptr;
        }
    };
}

TEST (WebPageView, OptionsGatherInitialisationValuesIntoArrays)
{
    const auto base = WebPageView::Options {}.withInitialisationData ("inDaw", true);
    const auto more = base.withInitialisationData ("inDaw", 3).withInitialisationData ("name", "x");

    auto* inDaw = base.getInitialisationData()["inDaw"].getArray();
    ASSERT_NE (inDaw, nullptr);
    EXPECT_EQ (inDaw->size(), 1);
    EXPECT_TRUE ((bool) (*inDaw)[0]);

    auto* both = more.getInitialisationData()["inDaw"].getArray();
    ASSERT_NE (both, nullptr);
    EXPECT_EQ (both->size(), 2);
    EXPECT_EQ ((int) (*both)[1], 3);
    EXPECT_EQ (base.getInitialisationData()["inDaw"].getArray()->size(), 1);   // copies stay apart
}

TEST (WebPageView, WithoutItsHelperItStaysEmptyAndHarmless)
{
    WebPageView view (WebPageView::Options {}
                          .withPageHostExecutable (juce::File ("/nonexistent/TavloPageHost"))
                          .withResourceProvider (servePage));
    view.setSize (300, 200);
    view.goToURL (WebPageView::getResourceProviderRoot());
    view.emitEventIfBrowserIsVisible ("fromPlugin", juce::var (1));

    EXPECT_FALSE (view.isPageHostRunning());
    EXPECT_FALSE (view.isShowingPageHostWindow());
    EXPECT_EQ (view.getPageHostProcessId(), -1);
}

TEST (WebPageView, AViewThatIsNeverShownStartsNoHelper)
{
    // Hosts make and drop editors just to ask whether there is one.
    for (int i = 0; i < 3; ++i)
    {
        WebPageView view (WebPageView::Options {}
                              .withPageHostExecutable (helperProgram)
                              .withResourceProvider (servePage));
        view.setSize (300, 200);
        view.setVisible (true);
        view.goToURL (WebPageView::getResourceProviderRoot());
        view.emitEventIfBrowserIsVisible ("fromPlugin", juce::var (1));
        pumpUntil ([]
                   { return false; },
                   50);

        EXPECT_EQ (view.getPageHostProcessId(), -1);
        EXPECT_FALSE (view.isPageHostRunning());
    }
}

//==============================================================================
class WebPageViewOnDesk : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (const char* d = std::getenv ("DISPLAY"); d == nullptr || *d == 0)
            GTEST_SKIP() << "needs an X display with a window manager (tests/run-on-desk.sh)";

        profile = juce::File::createTempFile ("profile");
        ASSERT_TRUE (profile.createDirectory());
        window = std::make_unique<juce::DocumentWindow> ("Tavlo page host test", juce::Colour (0xff17120d), 0);
        window->setUsingNativeTitleBar (true);
    }

    void TearDown() override
    {
        window.reset();
        profile.deleteRecursively();
    }

    WebPageView& open (Received& received)
    {
        auto* view = new WebPageView (WebPageView::Options {}
                                          .withPageHostExecutable (helperProgram)
                                          .withUserDataFolder (profile.getChildFile ("Tavlo.webview"))
                                          .withBackgroundColour (juce::Colour (0xff17120d))
                                          .withInitialisationData ("inDaw", true)
                                          .withKeepPageLoadedWhenBrowserIsHidden()
                                          .withResourceProvider (servePage)
                                          .withEventListener ("toPlugin", [&received] (juce::var v)
                                                              { received.events.push_back (v); }));
        window->setContentOwned (view, false);
        window->setSize (640, 400);
        window->setVisible (true);
        view->goToURL (WebPageView::getResourceProviderRoot());
        return *view;
    }

    juce::File profile;
    std::unique_ptr<juce::DocumentWindow> window;
};

TEST_F (WebPageViewOnDesk, PageLoadsTalksFollowsTheSizeAndLeavesNothingBehind)
{
    Received received;
    const auto started = juce::Time::getMillisecondCounterHiRes();
    auto& view = open (received);
    const auto group = view.getPageHostProcessId();
    ASSERT_GT (group, 0);

    ASSERT_TRUE (pumpUntil ([&]
                            { return received.find ("hello") != nullptr; }));
    RecordProperty ("pageLoadMs", juce::String (juce::Time::getMillisecondCounterHiRes() - started, 0).toStdString());

    const auto& hello = *received.find ("hello");
    EXPECT_TRUE ((bool) hello["inDaw"]);
    EXPECT_EQ ((int) hello["count"], 1);
    EXPECT_TRUE (view.isShowingPageHostWindow());

    auto* state = new juce::DynamicObject();
    state->setProperty ("t", "state");
    state->setProperty ("bright", 0.25);
    const auto sent = juce::Time::getMillisecondCounterHiRes();
    view.emitEventIfBrowserIsVisible ("fromPlugin", juce::var (state));

    ASSERT_TRUE (pumpUntil ([&]
                            { return received.find ("echo") != nullptr; }));
    RecordProperty ("roundTripMs", juce::String (juce::Time::getMillisecondCounterHiRes() - sent, 1).toStdString());
    const auto& echo = *received.find ("echo");
    EXPECT_EQ (echo["p"]["t"].toString(), "state");
    EXPECT_DOUBLE_EQ ((double) echo["p"]["bright"], 0.25);

    // The page's window follows the view's size.
    window->setSize (900, 640);
    const int w = view.getWidth(), h = view.getHeight();
    EXPECT_TRUE (pumpUntil ([&]
                            {
        for (auto& e : received.events)
            if (e["t"].toString() == "size" && (int) e["w"] == w && (int) e["h"] == h)
                return true;

        return false; }))
        << "view " << w << "x" << h;

    if (const char* shot = std::getenv ("TAVLO_WEBHOST_SCREENSHOT"))
    {
        pumpUntil ([]
                   { return false; },
                   500);
        std::system (("import -window root '" + std::string (shot) + "' 2>/dev/null").c_str());
    }

    const auto closing = juce::Time::getMillisecondCounterHiRes();
    window.reset();
    RecordProperty ("closeMs", juce::String (juce::Time::getMillisecondCounterHiRes() - closing, 1).toStdString());
    EXPECT_TRUE (groupEnds (group));
    RecordProperty ("helperGoneMs", juce::String (juce::Time::getMillisecondCounterHiRes() - closing, 1).toStdString());
}

TEST_F (WebPageViewOnDesk, HelperDeathLeavesAnEmptyViewAndTheHostRunning)
{
    Received received;
    auto& view = open (received);
    const auto group = view.getPageHostProcessId();
    ASSERT_TRUE (pumpUntil ([&]
                            { return received.find ("hello") != nullptr; }));
    ASSERT_TRUE (view.isShowingPageHostWindow());

    ::kill (group, SIGKILL);

    EXPECT_TRUE (pumpUntil ([&]
                            { return ! view.isPageHostRunning() && ! view.isShowingPageHostWindow(); }));
    EXPECT_EQ (view.getPageHostProcessId(), -1);

    // Still usable as a component: it repaints, resizes and takes events without effect.
    window->setSize (700, 500);
    window->repaint();
    view.emitEventIfBrowserIsVisible ("fromPlugin", juce::var (1));
    view.goToURL (WebPageView::getResourceProviderRoot());
    pumpUntil ([]
               { return false; },
               200);

    window.reset();
    EXPECT_TRUE (groupEnds (group));
}

TEST_F (WebPageViewOnDesk, ClosingWhileThePageIsStillLoadingIsClean)
{
    Received received;
    auto& view = open (received);
    const auto group = view.getPageHostProcessId();
    pumpUntil ([]
               { return false; },
               50);

    window.reset();
    EXPECT_TRUE (groupEnds (group));
    EXPECT_EQ (received.find ("hello"), nullptr);
}

TEST_F (WebPageViewOnDesk, HelperThatCannotOpenTheDisplayIsReapedAndTheViewStaysEmpty)
{
    // The helper takes the display from our environment; this one does not exist.
    const juce::String display (std::getenv ("DISPLAY"));
    ::setenv ("DISPLAY", ":31999", 1);
    Received received;
    auto& view = open (received);
    ::setenv ("DISPLAY", display.toRawUTF8(), 1);

    const auto pid = view.getPageHostProcessId();
    ASSERT_GT (pid, 0);
    EXPECT_TRUE (pumpUntil ([&]
                            { return ! view.isPageHostRunning() && view.getPageHostProcessId() == -1; }));
    EXPECT_FALSE (view.isShowingPageHostWindow());

    view.emitEventIfBrowserIsVisible ("fromPlugin", juce::var (1));
    window.reset();
    EXPECT_TRUE (groupEnds (pid));
}

TEST_F (WebPageViewOnDesk, AViewStartsItsHelperWhenItsWindowIsShownAndOnlyOnce)
{
    Received received;
    auto* view = new WebPageView (WebPageView::Options {}.withPageHostExecutable (helperProgram).withResourceProvider (servePage));
    window->setContentOwned (view, false);
    window->setSize (640, 400);
    pumpUntil ([]
               { return false; },
               50);
    EXPECT_EQ (view->getPageHostProcessId(), -1) << "started before it was shown";

    window->setVisible (true);
    const auto pid = view->getPageHostProcessId();
    EXPECT_GT (pid, 0);

    window->setVisible (false);
    window->setVisible (true);
    EXPECT_EQ (view->getPageHostProcessId(), pid);

    window.reset();
    EXPECT_TRUE (groupEnds (pid));
}

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
