// WebPageView with the real TavloPageHost. WebPageViewOnDesk needs an X display with a
// window manager (tests/run-on-desk.sh under xvfb-run) and skips itself without one.

#include "WebPageView.h"
#include "MessageThread.h"
#include "ProcessScan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace
{
    using webhost::letTheMessageLoopRun;
    using webhost::onMessageThread;
    using webhost::waitUntil;

    // The page host executable under test, at the path the build defines as TAVLO_PAGE_HOST_PATH;
    // the tests that expect a live helper start this file.
    const juce::File helperProgram (TAVLO_PAGE_HOST_PATH);

    // Copies strlen(text) bytes, so the resource holds no terminating NUL and text must be
    // NUL-terminated.
    WebPageView::Resource textResource (const char* text, const char* mime)
    {
        WebPageView::Resource r;
        const auto* bytes = reinterpret_cast<const std::byte*> (text);
        r.data.assign (bytes, bytes + std::strlen (text));
        r.mimeType = mime;
        return r;
    }

    // Loads js/page.js by a relative path, which is why servePage must also answer "/js/page.js".
    const char* const pageHtml =
        "<!doctype html><html><head><meta charset=\"utf-8\">"
        "<style>html,body{margin:0;height:100%;background:#17120d;color:#e8d9c0;font:32px sans-serif}</style>"
        "<script src=\"js/page.js\"></script></head><body><p id=\"msg\">Tavlo page host</p></body></html>";

    // The page's side of the protocol the tests rely on: it sends toPlugin events tagged by t,
    // with an echo of every fromPlugin payload, a size on each resize, and one hello at load
    // carrying inDaw[0] and the length of the inDaw array.
    const char* const pageJs =
        "const b = window.__JUCE__.backend;\n"
        "const send = (o) => b.emitEvent('toPlugin', o);\n"
        "b.addEventListener('fromPlugin', (p) => send({ t: 'echo', p: p }));\n"
        "window.addEventListener('resize', () => send({ t: 'size', w: innerWidth, h: innerHeight }));\n"
        "send({ t: 'hello', inDaw: window.__JUCE__.initialisationData.inDaw[0],\n"
        "       count: window.__JUCE__.initialisationData.inDaw.length, w: innerWidth, h: innerHeight });\n";

    // Serves only the page and its script; any other path gets no resource.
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
        // Polls through waitUntil, with 5000 as its limit, until runningMembersOfGroup finds
        // nothing left; the tests pass the helper's pid as the group.
        return waitUntil ([group]
                          { return webhost::runningMembersOfGroup (group).empty(); },
                          5000);
    }

    // What the view's toPlugin listener has collected, in arrival order.
    struct Received
    {
        std::vector<juce::var> events;

        // Linear search for the first event whose t equals type; the pointer points into events,
        // so it is only good until the listener appends again.
        const juce::var* find (const char* type) const
        {
            for (auto& e : events)
                if (e.getProperty ("t", {}).toString() == type)
                    return &e;

            return nullptr;
        }
    };
}

// withInitialisationData appends to an array per key instead of replacing it, and returns a new
// Options: base holds inDaw [true], more holds [true, 3], and base still has one element
// afterwards.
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

// A missing executable must leave a view that takes navigation and events without a helper, so its
// pid stays -1.
TEST (WebPageView, WithoutItsHelperItStaysEmptyAndHarmless)
{
    onMessageThread ([]
                     {
        WebPageView view (WebPageView::Options {}
                              .withPageHostExecutable (juce::File ("/nonexistent/TavloPageHost"))
                              .withResourceProvider (servePage));
        view.setSize (300, 200);
        view.goToURL (WebPageView::getResourceProviderRoot());
        view.emitEventIfBrowserIsVisible ("fromPlugin", juce::var (1));

        EXPECT_FALSE (view.isPageHostRunning());
        EXPECT_FALSE (view.isShowingPageHostWindow());
        EXPECT_EQ (view.getPageHostProcessId(), -1); });
}

TEST (WebPageView, AViewThatIsNeverShownStartsNoHelper)
{
    // Hosts make and drop editors just to ask whether there is one.
    for (int i = 0; i < 3; ++i)
    {
        // Held outside the lambdas so the same view lives across the two message-thread calls.
        std::unique_ptr<WebPageView> view;
        onMessageThread ([&]
                         {
            view = std::make_unique<WebPageView> (WebPageView::Options {}
                                                      .withPageHostExecutable (helperProgram)
                                                      .withResourceProvider (servePage));
            view->setSize (300, 200);
            // setVisible alone does not put the view on screen, since it has no parent window;
            // that is what keeps the helper from starting here.
            view->setVisible (true);
            view->goToURL (WebPageView::getResourceProviderRoot());
            view->emitEventIfBrowserIsVisible ("fromPlugin", juce::var (1)); });
        // Gives queued message-thread work time to run, so a deferred start would show up in the
        // checks below.
        letTheMessageLoopRun (50);

        onMessageThread ([&]
                         {
            EXPECT_EQ (view->getPageHostProcessId(), -1);
            EXPECT_FALSE (view->isPageHostRunning());
            view.reset(); });
    }
}

//==============================================================================
// The test body runs beside the message thread: the window, the view and what the
// view's listener collects are only touched there.
class WebPageViewOnDesk : public ::testing::Test
{
protected:
    // Each test gets a fresh temporary folder for the view's user data, and a window made on the
    // message thread.
    void SetUp() override
    {
        if (const char* d = std::getenv ("DISPLAY"); d == nullptr || *d == 0)
            GTEST_SKIP() << "needs an X display with a window manager (tests/run-on-desk.sh)";

        profile = juce::File::createTempFile ("profile");
        ASSERT_TRUE (profile.createDirectory());
        onMessageThread ([this]
                         {
            window = std::make_unique<juce::DocumentWindow> ("Tavlo page host test", juce::Colour (0xff17120d), 0);
            window->setUsingNativeTitleBar (true); });
    }

    // Resetting the window a second time is harmless when a test has already closed it; the
    // profile folder goes after the window, and so after the view.
    void TearDown() override
    {
        onMessageThread ([this]
                         { window.reset(); });
        profile.deleteRecursively();
    }

    // On the message thread.
    WebPageView& openOnMessageThread (Received& received)
    {
        // Made with new because the window takes ownership below; the listener keeps a reference
        // to received, so received must outlive the view.
        auto* view = new WebPageView (WebPageView::Options {}
                                          .withPageHostExecutable (helperProgram)
                                          .withUserDataFolder (profile.getChildFile ("Tavlo.webview"))
                                          .withBackgroundColour (juce::Colour (0xff17120d))
                                          .withInitialisationData ("inDaw", true)
                                          .withKeepPageLoadedWhenBrowserIsHidden()
                                          .withResourceProvider (servePage)
                                          .withEventListener ("toPlugin", [&received] (juce::var v)
                                                              { received.events.push_back (v); }));
        // With false the window keeps its own size; showing the window is what makes the view
        // start its helper.
        window->setContentOwned (view, false);
        window->setSize (640, 400);
        window->setVisible (true);
        view->goToURL (WebPageView::getResourceProviderRoot());
        return *view;
    }

    // Opens on the message thread and returns a reference; later use of the view goes back through
    // onMessageThread.
    WebPageView& open (Received& received)
    {
        return *onMessageThread ([&]
                                 { return &openOnMessageThread (received); });
    }

    // The helper's pid as the view reports it, -1 when it has none.
    pid_t pageHostOf (WebPageView& view)
    {
        return onMessageThread ([&view]
                                { return view.getPageHostProcessId(); });
    }

    // A copy of the first event of that type, taken on the message thread.
    juce::var firstReceived (Received& received, const char* type)
    {
        // Copies the event because find's pointer may dangle once more events arrive; find's
        // result is dereferenced as it is, so callers wait for that type first.
        return onMessageThread ([&]
                                { return *received.find (type); });
    }

    // Destroying the window destroys the view it owns, which is what lets the helper's group end.
    void closeWindow()
    {
        onMessageThread ([this]
                         { window.reset(); });
    }

    juce::File profile;
    std::unique_ptr<juce::DocumentWindow> window;
};

TEST_F (WebPageViewOnDesk, PageLoadsTalksFollowsTheSizeAndLeavesNothingBehind)
{
    Received received;
    // Start of the pageLoadMs measurement, which runs until the first hello.
    const auto started = juce::Time::getMillisecondCounterHiRes();
    auto& view = open (received);
    const auto group = pageHostOf (view);
    // A positive pid here shows that opening a shown window starts the helper at once.
    ASSERT_GT (group, 0);

    ASSERT_TRUE (waitUntil ([&]
                            { return received.find ("hello") != nullptr; }));
    RecordProperty ("pageLoadMs", juce::String (juce::Time::getMillisecondCounterHiRes() - started, 0).toStdString());

    const auto hello = firstReceived (received, "hello");
    EXPECT_TRUE ((bool) hello["inDaw"]);
    // The options set inDaw once, so the page sees an array of one.
    EXPECT_EQ ((int) hello["count"], 1);
    EXPECT_TRUE (onMessageThread ([&]
                                  { return view.isShowingPageHostWindow(); }));

    auto* state = new juce::DynamicObject();
    state->setProperty ("t", "state");
    state->setProperty ("bright", 0.25);
    // The var takes the DynamicObject by reference count, so the raw pointer needs no delete.
    const juce::var stateEvent (state);
    const auto sent = juce::Time::getMillisecondCounterHiRes();
    onMessageThread ([&]
                     { view.emitEventIfBrowserIsVisible ("fromPlugin", stateEvent); });

    ASSERT_TRUE (waitUntil ([&]
                            { return received.find ("echo") != nullptr; }));
    RecordProperty ("roundTripMs", juce::String (juce::Time::getMillisecondCounterHiRes() - sent, 1).toStdString());
    const auto echo = firstReceived (received, "echo");
    EXPECT_EQ (echo["p"]["t"].toString(), "state");
    EXPECT_DOUBLE_EQ ((double) echo["p"]["bright"], 0.25);

    // An event that repeats the last one goes to the page in short; each still arrives, and so
    // does the first different one after them.
    auto* other = new juce::DynamicObject();
    other->setProperty ("t", "state");
    other->setProperty ("bright", 0.75);
    const juce::var otherEvent (other);
    onMessageThread ([&]
                     {
        // Sends state, state, other, other; with the first echo of 0.25 already received this
        // gives five echoes, 0.25, 0.25, 0.25, 0.75, 0.75, in that order.
        for (const auto* e : { &stateEvent, &stateEvent, &otherEvent, &otherEvent })
            view.emitEventIfBrowserIsVisible ("fromPlugin", *e); });

    // The bright of every echo, in arrival order.
    const auto echoedBrights = [&]
    {
        std::vector<double> brights;

        for (auto& e : received.events)
            if (e["t"].toString() == "echo")
                brights.push_back ((double) e["p"]["bright"]);

        return brights;
    };
    EXPECT_TRUE (waitUntil ([&]
                            { return echoedBrights().size() >= 5; }));
    EXPECT_EQ (onMessageThread (echoedBrights), (std::vector<double> { 0.25, 0.25, 0.25, 0.75, 0.75 }));

    // The page's window follows the view's size.
    const auto size = onMessageThread ([&]
                                       {
        window->setSize (900, 640);
        return std::pair (view.getWidth(), view.getHeight()); });
    const int w = size.first, h = size.second;
    // Waits for a size event with exactly these numbers; size events with earlier sizes do not
    // count.
    EXPECT_TRUE (waitUntil ([&]
                            {
        for (auto& e : received.events)
            if (e["t"].toString() == "size" && (int) e["w"] == w && (int) e["h"] == h)
                return true;

        return false; }))
        << "view " << w << "x" << h;

    // When the variable names a file, lets the page paint for a while and then saves the root
    // window with ImageMagick's import.
    if (const char* shot = std::getenv ("TAVLO_WEBHOST_SCREENSHOT"))
    {
        letTheMessageLoopRun (500);
        std::system (("import -window root '" + std::string (shot) + "' 2>/dev/null").c_str());
    }

    // closeMs times the window's destruction on the message thread; helperGoneMs also includes the
    // wait until the group is empty.
    const auto closing = juce::Time::getMillisecondCounterHiRes();
    closeWindow();
    RecordProperty ("closeMs", juce::String (juce::Time::getMillisecondCounterHiRes() - closing, 1).toStdString());
    EXPECT_TRUE (groupEnds (group));
    RecordProperty ("helperGoneMs", juce::String (juce::Time::getMillisecondCounterHiRes() - closing, 1).toStdString());
}

TEST_F (WebPageViewOnDesk, HelperDeathLeavesAnEmptyViewAndTheHostRunning)
{
    Received received;
    // Waits for the hello and the shown window first, so the kill hits a fully running helper.
    auto& view = open (received);
    const auto group = pageHostOf (view);
    ASSERT_TRUE (waitUntil ([&]
                            { return received.find ("hello") != nullptr; }));
    ASSERT_TRUE (onMessageThread ([&]
                                  { return view.isShowingPageHostWindow(); }));

    ::kill (group, SIGKILL);

    // The view has to notice on its own that its helper died, then drop both the running state and
    // the window.
    EXPECT_TRUE (waitUntil ([&]
                            { return ! view.isPageHostRunning() && ! view.isShowingPageHostWindow(); }));
    EXPECT_EQ (pageHostOf (view), -1);

    // Still usable as a component: it repaints, resizes and takes events without effect.
    onMessageThread ([&]
                     {
        // Resize, repaint, an event and navigation after the helper is gone must all be taken
        // without effect.
        window->setSize (700, 500);
        window->repaint();
        view.emitEventIfBrowserIsVisible ("fromPlugin", juce::var (1));
        view.goToURL (WebPageView::getResourceProviderRoot()); });
    letTheMessageLoopRun (200);

    closeWindow();
    // The group must still empty out: members left behind by the killed helper end as well.
    EXPECT_TRUE (groupEnds (group));
}

// What the process writes to its stderr, its children included, while this lives.
class StderrCapture
{
public:
    // Flushes first so earlier buffered output stays out of the file; the real stderr is kept in
    // saved.
    StderrCapture() : file (juce::File::createTempFile ("stderr"))
    {
        std::fflush (stderr);
        saved = ::dup (STDERR_FILENO);
        // O_CLOEXEC applies only to this descriptor; dup2 gives fd 2 a copy without it, so
        // processes started later inherit the file and their output is captured too.
        const int fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2 (fd, STDERR_FILENO);
        ::close (fd);
    }

    ~StderrCapture()
    {
        restore();
        file.deleteFile();
    }

    // Restores stderr before reading, so nothing else lands in the file; the destructor's restore
    // then does nothing because saved is -1.
    juce::String finish()
    {
        restore();
        return file.loadFileAsString();
    }

private:
    // saved set to -1 marks stderr as already restored, so a second call returns at once.
    void restore()
    {
        if (saved < 0)
            return;

        std::fflush (stderr);
        ::dup2 (saved, STDERR_FILENO);
        ::close (saved);
        saved = -1;
    }

    juce::File file;
    int saved = -1;
};

TEST_F (WebPageViewOnDesk, AWebProcessThatDiesIsReplacedUntilItKeepsDying)
{
    StderrCapture errors;
    Received received;
    auto& view = open (received);
    const auto group = pageHostOf (view);
    ASSERT_TRUE (waitUntil ([&]
                            { return received.find ("hello") != nullptr; }));

    // On the message thread.
    const auto count = [&] (const char* type)
    {
        return (int) std::count_if (received.events.begin(), received.events.end(), [type] (const juce::var& e)
                                    { return e["t"].toString() == type; });
    };

    // Killed as a crash or the out-of-memory killer would: twice within a minute the page
    // comes back and takes events again; the third time the page host gives up.
    const struct
    {
        bool comesBack;
    } deaths[] = { { true }, { true }, { false } };

    for (std::size_t i = 0; i < std::size (deaths); ++i)
    {
        SCOPED_TRACE ("death " + std::to_string (i + 1));
        std::vector<pid_t> webProcesses;
        ASSERT_TRUE (waitUntil ([&]
                                { webProcesses = webhost::runningChildrenNamed (group, webhost::kWebProcessName);
                                  return webProcesses.size() == 1; }));
        // Counts taken before the kill, so a later rise proves a new hello or echo.
        const int hellos = onMessageThread ([&]
                                            { return count ("hello"); });
        const int echoes = onMessageThread ([&]
                                            { return count ("echo"); });
        ::kill (webProcesses.front(), SIGKILL);

        if (! deaths[i].comesBack)
        {
            EXPECT_TRUE (waitUntil ([&]
                                    { return ! view.isPageHostRunning() && ! view.isShowingPageHostWindow(); }));
            break;
        }

        ASSERT_TRUE (waitUntil ([&]
                                { return count ("hello") > hellos; }))
            << "the page did not load again";
        EXPECT_TRUE (onMessageThread ([&]
                                      { return view.isShowingPageHostWindow(); }));

        auto* state = new juce::DynamicObject();
        state->setProperty ("t", "state");
        // A distinct bright per round, 0.5 then 1.5, so the last echo can only match this round's
        // event.
        state->setProperty ("bright", 0.5 + (double) i);
        const juce::var stateEvent (state);
        onMessageThread ([&]
                         { view.emitEventIfBrowserIsVisible ("fromPlugin", stateEvent); });
        ASSERT_TRUE (waitUntil ([&]
                                { return count ("echo") > echoes; }));
        const auto lastEcho = onMessageThread ([&]
                                               {
            // Searches from the end for the newest echo; the wait above ensures there is one.
            auto e = std::find_if (received.events.rbegin(), received.events.rend(), [] (const juce::var& v)
                                   { return v["t"].toString() == "echo"; });
            return *e; });
        EXPECT_DOUBLE_EQ ((double) lastEcho["p"]["bright"], 0.5 + (double) i);
    }

    closeWindow();
    EXPECT_TRUE (groupEnds (group));
    // Nothing may reach stderr over the whole test, including output from the helper and its
    // children.
    EXPECT_EQ (errors.finish(), juce::String()) << "written to the host's stderr";
}

TEST_F (WebPageViewOnDesk, ClosingWhileThePageIsStillLoadingIsClean)
{
    Received received;
    auto& view = open (received);
    const auto group = pageHostOf (view);
    // Closes soon after opening, most likely before the page has said hello.
    letTheMessageLoopRun (50);

    closeWindow();
    EXPECT_TRUE (groupEnds (group));
    // Read off the message thread, which is sound here because the view and its listener are
    // already destroyed.
    EXPECT_EQ (received.find ("hello"), nullptr);   // the view, and with it its listener, is gone
}

TEST_F (WebPageViewOnDesk, HelperThatCannotOpenTheDisplayIsReapedAndTheViewStaysEmpty)
{
    // The helper takes the display from our environment; this one does not exist. Changed
    // on the message thread, which is the only one that reads it meanwhile.
    Received received;
    auto& view = *onMessageThread ([&]
                                   {
        // The old value is copied before setenv, which may replace the string getenv returned.
        const juce::String display (std::getenv ("DISPLAY"));
        ::setenv ("DISPLAY", ":31999", 1);
        auto* opened = &openOnMessageThread (received);
        ::setenv ("DISPLAY", display.toRawUTF8(), 1);
        return opened; });

    const auto pid = pageHostOf (view);
    // The helper does start, and only afterwards fails on the display and is reaped, leaving -1.
    ASSERT_GT (pid, 0);
    EXPECT_TRUE (waitUntil ([&]
                            { return ! view.isPageHostRunning() && view.getPageHostProcessId() == -1; }));
    EXPECT_FALSE (onMessageThread ([&]
                                   { return view.isShowingPageHostWindow(); }));

    onMessageThread ([&]
                     { view.emitEventIfBrowserIsVisible ("fromPlugin", juce::var (1)); });
    closeWindow();
    EXPECT_TRUE (groupEnds (pid));
}

TEST_F (WebPageViewOnDesk, AViewStartsItsHelperWhenItsWindowIsShownAndOnlyOnce)
{
    auto* view = onMessageThread ([this]
                                  {
        // Put in a window that is not yet visible, so the view is not shown.
        auto* made = new WebPageView (WebPageView::Options {}.withPageHostExecutable (helperProgram).withResourceProvider (servePage));
        window->setContentOwned (made, false);
        window->setSize (640, 400);
        return made; });
    letTheMessageLoopRun (50);

    const auto pid = onMessageThread ([&]
                                      {
        EXPECT_EQ (view->getPageHostProcessId(), -1) << "started before it was shown";

        // Showing the window starts the helper within this same call, so the pid is set at once.
        window->setVisible (true);
        const auto started = view->getPageHostProcessId();
        EXPECT_GT (started, 0);

        // Hiding and showing again must keep the same helper rather than start a second.
        window->setVisible (false);
        window->setVisible (true);
        EXPECT_EQ (view->getPageHostProcessId(), started);

        // Destroys the view along with the window; the pid is returned so the test can wait for
        // its group to end.
        window.reset();
        return started; });

    EXPECT_TRUE (groupEnds (pid));
}
