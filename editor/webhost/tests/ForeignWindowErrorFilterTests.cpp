// Needs an X display (run under xvfb-run); skips itself without one.

#include <unistd.h>
#include "ForeignWindowErrorFilter.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>   // after gtest: its macros (None, Bool) clash with gtest's names

#include <cstdlib>
#include <vector>

using namespace webhost;

namespace
{
    std::vector<unsigned long> reported;

    int recordingHandler (Display*, XErrorEvent* e)
    {
        reported.push_back (e->resourceid);
        return 0;
    }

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
                display = XOpenDisplay (nullptr);
                if (display == nullptr)
                    usleep (100 * 1000);
            }

            ASSERT_NE (display, nullptr);
            reported.clear();
            before = XSetErrorHandler (&recordingHandler);   // stands in for the host's handler
        }

        void TearDown() override
        {
            if (display != nullptr)
            {
                XSetErrorHandler (before);
                XCloseDisplay (display);
            }
        }

        // A window id that no longer exists, as the helper's is once it died.
        unsigned long deadWindow()
        {
            const auto w = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 10, 10, 0, 0, 0);
            XDestroyWindow (display, w);
            XSync (display, False);
            return w;
        }

        void touch (unsigned long w)
        {
            XMapWindow (display, w);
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
    ForeignWindowErrorFilter::forget (watchedWindow);

    EXPECT_EQ (reported, (std::vector<unsigned long> { otherWindow }));
}

TEST_F (FilterWithDisplay, StepsAsideWhenNothingIsWatched)
{
    const auto w = deadWindow();

    ForeignWindowErrorFilter::watch (w);
    ForeignWindowErrorFilter::watch (w);   // two views may watch at once
    ForeignWindowErrorFilter::forget (w);
    EXPECT_TRUE (ForeignWindowErrorFilter::isWatching (w));
    ForeignWindowErrorFilter::forget (w);
    EXPECT_FALSE (ForeignWindowErrorFilter::isWatching (w));

    EXPECT_EQ (XSetErrorHandler (&recordingHandler), &recordingHandler);   // ours is back in place
    touch (w);
    EXPECT_EQ (reported, (std::vector<unsigned long> { w }));
}
