#pragma once

// Keeps X errors about the page host's window from reaching the host's error handler.
//
// The embedded window belongs to the helper's X connection, so the X server destroys it
// the moment the helper dies. Until the view notices and lets go, anything JUCE's
// XEmbedComponent does to it (resize, focus, detach) fails with BadWindow; in a plug-in
// that error goes to the host's handler, and Xlib's default handler ends the process.
//
// While any window is watched, a filtering handler sits in front of whatever handler was
// installed: errors about watched windows are dropped, all others are passed on. Uses
// libX11 only if the process has already loaded it; links nothing.

namespace webhost
{

    class ForeignWindowErrorFilter
    {
    public:
        // Start and stop dropping errors about this window. Calls must pair up.
        static void watch (unsigned long windowId);
        static void forget (unsigned long windowId);

        // Whether errors about this window are currently dropped.
        static bool isWatching (unsigned long windowId);
    };

}   // namespace webhost
