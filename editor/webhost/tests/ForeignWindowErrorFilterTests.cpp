// Needs an X display (run under xvfb-run); skips itself without one.

#include <unistd.h>
#include "ForeignWindowErrorFilter.h"
#include "PageHostWindowCheck.h"

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>   // after gtest: its macros (None, Bool) clash with gtest's names

#include <cstdlib>
#include <vector>

using namespace webhost;

namespace
{
    // Resource ids of every X error that reached recordingHandler, in order; each SetUp clears it.
    std::vector<unsigned long> reported;

    // Records the failing resource and returns, so that an error does not end the test process the
    // way Xlib's default handler would.
    int recordingHandler (Display*, XErrorEvent* e)
    {
        reported.push_back (e->resourceid);
        return 0;
    }

    // Each test gets its own X connection, with recordingHandler installed as the process-wide
    // Xlib handler in the host's place. Any error the filter passes on therefore shows up in
    // reported.
    class FilterWithDisplay : public ::testing::Test
    {
    protected:
        Display* display = nullptr;
        XErrorHandler before = nullptr;

        void SetUp() override
        {
            if (const char* d = std::getenv ("DISPLAY"); d == nullptr || *d == 0)
                GTEST_SKIP() << "needs an X display (run under xvfb-run)";

            // A virtual server that another test just started may refuse the first
            // connection for a moment.
            for (int attempt = 0; attempt < 50 && display == nullptr; ++attempt)
            {
                // The connection is retried up to 50 times, 100 ms apart, which is about five
                // seconds in all.
                display = XOpenDisplay (nullptr);
                if (display == nullptr)
                    usleep (100 * 1000);
            }

            ASSERT_NE (display, nullptr);
            reported.clear();
            // XSetErrorHandler returns the handler it replaces, which TearDown puts back.
            before = XSetErrorHandler (&recordingHandler);   // stands in for the host's handler
        }

        void TearDown() override
        {
            // TearDown also runs after a skip or a failed connection, when display is still null.
            if (display != nullptr)
            {
                XSetErrorHandler (before);
                XCloseDisplay (display);
            }
        }

        // A window id that no longer exists, as the helper's is once it died.
        unsigned long deadWindow()
        {
            // The window is destroyed and synced before its id is returned, so any later request
            // on that id fails with BadWindow.
            const auto w = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 10, 10, 0, 0, 0);
            XDestroyWindow (display, w);
            XSync (display, False);
            return w;
        }

        void touch (unsigned long w)
        {
            // XSync waits for the server's answer, so any error has reached a handler before the
            // test looks at reported.
            XMapWindow (display, w);
            XSync (display, False);
        }

        unsigned long liveWindow (unsigned long parent = 0)
        {
            // A parent of 0 stands for the root window.
            const auto w = XCreateSimpleWindow (display, parent != 0 ? parent : DefaultRootWindow (display), 0, 0, 10, 10, 0, 0, 0);
            XSync (display, False);
            return w;
        }

        void setPid (unsigned long w, long pid)
        {
            // The pid is stored as one 32-bit CARDINAL. Xlib takes format-32 property data as an
            // array of long, hence the long parameter.
            XChangeProperty (display, w, XInternAtom (display, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                             reinterpret_cast<const unsigned char*> (&pid), 1);
            XSync (display, False);
        }
    };
}

TEST_F (FilterWithDisplay, DropsErrorsAboutWatchedWindowsAndPassesOthersOn)
{
    const auto watchedWindow = deadWindow();
    const auto otherWindow = deadWindow();

    ForeignWindowErrorFilter::watch (watchedWindow);
    touch (watchedWindow);
    touch (otherWindow);
    // The watch is dropped only after both touches, whose syncs have already run the handlers.
    ForeignWindowErrorFilter::forget (watchedWindow);

    EXPECT_EQ (reported, (std::vector<unsigned long> { otherWindow }));
}

TEST_F (FilterWithDisplay, StepsAsideWhenNothingIsWatched)
{
    const auto w = deadWindow();

    ForeignWindowErrorFilter::watch (w);
    // Watches are counted: the first forget leaves the window watched, and only the second ends
    // the watch.
    ForeignWindowErrorFilter::watch (w);   // two views may watch at once
    ForeignWindowErrorFilter::forget (w);
    EXPECT_TRUE (ForeignWindowErrorFilter::isWatching (w));
    ForeignWindowErrorFilter::forget (w);
    EXPECT_FALSE (ForeignWindowErrorFilter::isWatching (w));

    // XSetErrorHandler hands back the current handler, so getting recordingHandler back shows the
    // filter has removed its own.
    EXPECT_EQ (XSetErrorHandler (&recordingHandler), &recordingHandler);   // ours is back in place
    touch (w);
    EXPECT_EQ (reported, (std::vector<unsigned long> { w }));
}

TEST_F (FilterWithDisplay, TrapCatchesEveryErrorOfItsRequestsWhateverTheResource)
{
    const auto dead = deadWindow();
    const auto live = liveWindow();

    {
        // The trap counts every error of its own connection between opening and finish, whatever
        // its resource or code, and a second finish gives the same count.
        ForeignWindowErrorFilter::Trap trap (display);
        XMapWindow (display, dead);                                           // BadWindow
        XReparentWindow (display, DefaultRootWindow (display), live, 0, 0);   // BadMatch
        XResizeWindow (display, live, 0, 0);                                  // BadValue
        EXPECT_EQ (trap.finish(), 3);
        EXPECT_EQ (trap.finish(), 3);
    }

    EXPECT_TRUE (reported.empty());
    // Once the trap has closed, recordingHandler is in place again and receives the next error.
    EXPECT_EQ (XSetErrorHandler (&recordingHandler), &recordingHandler);   // ours stepped aside
    touch (dead);
    EXPECT_EQ (reported, (std::vector<unsigned long> { dead }));
    XDestroyWindow (display, live);
}

TEST_F (FilterWithDisplay, TrapLeavesOtherConnectionsAndEarlierRequestsAlone)
{
    Display* other = XOpenDisplay (nullptr);
    ASSERT_NE (other, nullptr);
    const auto dead = deadWindow();

    {
        // This trap is on the second connection, so the error from touch on the test's connection
        // still reaches recordingHandler.
        ForeignWindowErrorFilter::Trap trap (other);
        touch (dead);
        EXPECT_EQ (trap.finish(), 0);
    }

    // Asked before the trap opened, answered inside it.
    XMapWindow (display, dead);
    {
        // The map request was sent before this trap opened, so its error goes to the host's
        // handler and the trap counts none.
        ForeignWindowErrorFilter::Trap trap (display);
        EXPECT_EQ (trap.finish(), 0);
    }

    EXPECT_EQ (reported, (std::vector<unsigned long> { dead, dead }));
    XCloseDisplay (other);
}

namespace
{
    int overHandlerCalls = 0;

    int overHandler (Display*, XErrorEvent*)
    {
        ++overHandlerCalls;
        return 0;
    }
}

TEST_F (FilterWithDisplay, TrapStillCatchesWhenAHandlerWasSetOverOurs)
{
    const auto watched = deadWindow();
    const auto dead = deadWindow();
    ForeignWindowErrorFilter::watch (watched);
    // overHandler now sits on top of the filter's handler, which the watch keeps installed; the
    // returned handler is put back at the end, before the watch is dropped.
    const auto ours = XSetErrorHandler (&overHandler);   // the host sets its own after ours
    overHandlerCalls = 0;

    {
        ForeignWindowErrorFilter::Trap trap (display);
        touch (dead);
        EXPECT_EQ (trap.finish(), 1);
    }

    // The trap kept its error from overHandler, and afterwards overHandler alone receives the next
    // one.
    EXPECT_EQ (overHandlerCalls, 0);
    EXPECT_EQ (XSetErrorHandler (&overHandler), &overHandler);   // and it is back in place after
    touch (dead);
    EXPECT_EQ (overHandlerCalls, 1);

    XSetErrorHandler (ours);
    ForeignWindowErrorFilter::forget (watched);
    // Neither error passed through to recordingHandler.
    EXPECT_TRUE (reported.empty());
}

TEST_F (FilterWithDisplay, OnlyThePageHostsOwnTopLevelWindowIsUsable)
{
    const auto me = (pid_t) getpid();
    const auto own = liveWindow();
    setPid (own, me);
    const auto unnamed = liveWindow();
    // inner names this process, so only its not being top-level sets it apart from own.
    const auto inner = liveWindow (own);
    setPid (inner, me);
    const auto dead = deadWindow();

    struct Case
    {
        const char* what;
        // This is untyped because checkPageHostWindow takes the connection as a void pointer.
        void* display;
        unsigned long window;
        pid_t pageHost;
        PageHostWindow expected;
    };

    const Case cases[] = {
        { "its own top-level window", display, own, me, PageHostWindow::usable },
        { "one that names another process", display, own, me + 1, PageHostWindow::notThePageHosts },
        { "one that names no process", display, unnamed, me, PageHostWindow::notThePageHosts },
        { "a window inside another", display, inner, me, PageHostWindow::notTopLevel },
        { "the root window", display, DefaultRootWindow (display), me, PageHostWindow::root },
        { "a window that is gone", display, dead, me, PageHostWindow::missing },
        { "no window at all", display, 0, me, PageHostWindow::missing },
        { "no connection", nullptr, own, me, PageHostWindow::noDisplay },
    };

    for (const auto& c : cases)
        EXPECT_EQ (checkPageHostWindow (c.display, c.window, c.pageHost), c.expected) << c.what << ": " << describe (c.expected);

    // Checks on the gone window and on window 0 do not let any X error through to the host's
    // handler.
    EXPECT_TRUE (reported.empty());   // no error of the checks reached the host's handler
    XDestroyWindow (display, own);
    XDestroyWindow (display, unnamed);
}
