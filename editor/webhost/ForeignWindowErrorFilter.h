#pragma once

// Keeps X errors about the page host's window from reaching the host's error handler.
//
// The embedded window belongs to the helper's X connection, so the X server destroys it
// the moment the helper dies. Until the view notices and lets go, anything JUCE's
// XEmbedComponent does to it (resize, focus, detach) fails with BadWindow; in a plug-in
// that error goes to the host's handler, and Xlib's default handler ends the process.
//
// While any window is watched or a trap is open, a filtering handler sits in front of
// whatever handler was installed: errors about watched windows, and every error of the
// requests a trap covers, are dropped; all others are passed on. Uses libX11 only if the
// process has already loaded it; links nothing.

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

        // Catches every error of the requests made on one connection (an X Display*) from
        // its construction to finish(), which waits for the server to answer them all, so
        // that none can arrive after it. Errors of other connections pass on. Traps may nest;
        // open and finish each on one thread.
        class Trap
        {
        public:
            explicit Trap (void* display);
            ~Trap();

            // Syncs with the server and closes the trap; the number of errors it caught.
            // Later calls return the same number.
            int finish();

            Trap (const Trap&) = delete;
            Trap& operator= (const Trap&) = delete;

        private:
            void* display = nullptr;
            unsigned long firstSerial = 0;
            int errors = 0;
            bool open = false;

            friend struct TrapRegistry;
        };
    };

}   // namespace webhost
