// Stands in for a page host gone wrong, started by the real editor in place of
// TavloPageHost. What it does is named by TAVLO_WEBVIEW_TEST_RUNAWAY (a variable the
// plug-in passes to its page host):
//
//   flood-requests   asks for the largest page file over and over and reads no reply
//   flood-frames     sends large page events that no one listens to, as fast as it can
//   flood-notes      sends the page's note-on and note-off events, as fast as it can
//   stall            says the page is ready, then reads nothing and sends nothing
//   window-missing   names a window that no longer exists
//   window-root      names the root window
//   window-foreign   names a window of another process (a child it forks)
//   window-vanish-N  names a window of its own and destroys it about N microseconds later
//   window-crash     names a window of its own and dies at once
//
// Every mode ends when the socket closes (or on SIGKILL from the reaper).

#include "FrameCodec.h"
#include "PageHostMessages.h"
#include "SocketIo.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{
    using namespace webhost;

    constexpr int kSocketFd = 3;

    FrameDecoder decoder;

    bool send (FrameType type, const std::string& body)
    {
        return sendAll (kSocketFd, encodeFrame (type, body));
    }

    // Waits for the first frame (the init message); false when the socket closed first.
    bool receiveInit()
    {
        for (;;)
        {
            if (auto frame = decoder.next())
                return frame->type == FrameType::init;

            pollfd p { kSocketFd, POLLIN, 0 };

            if (::poll (&p, 1, 10000) <= 0)
                return false;

            const auto result = readAvailable (kSocketFd, decoder);

            if (result == ReadResult::closed || result == ReadResult::error)
                return false;
        }
    }

    // Reads and discards what comes, until the socket closes.
    void idleUntilClosed()
    {
        for (;;)
        {
            pollfd p { kSocketFd, POLLIN, 0 };

            if (::poll (&p, 1, -1) < 0)
                return;

            const auto result = readAvailable (kSocketFd, decoder);

            if (result == ReadResult::closed || result == ReadResult::error)
                return;

            while (decoder.next())
            {
            }
        }
    }

    // Blocks until the socket closes, reading nothing: a hung page host.
    void hangUntilClosed()
    {
        for (;;)
        {
            pollfd p { kSocketFd, POLLRDHUP, 0 };

            if (::poll (&p, 1, -1) < 0 || (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0)
                return;
        }
    }

    std::string pageEvent (const std::string& payloadJson)
    {
        return encodeText ("{\"eventId\":\"toPlugin\",\"payload\":" + payloadJson + "}");
    }

    void floodRequests()
    {
        for (std::uint32_t id = 1; send (FrameType::resourceRequest, encodeResourceRequest ({ id, "/js/table.js" })); ++id)
        {
        }
    }

    // Page events of an event nobody listens to, each a well-formed array of a million
    // bytes: cheap to send, dear to parse.
    void floodFrames()
    {
        std::string json = "{\"eventId\":\"noise\",\"payload\":[0";

        while (json.size() < (1u << 20))
            json += ",0";

        const auto body = encodeText (json + "]}");

        while (send (FrameType::pageEvent, body))
        {
        }
    }

    void floodNotes()
    {
        const auto on = pageEvent ("{\"t\":\"on\",\"n\":60,\"v\":0.5}");
        const auto off = pageEvent ("{\"t\":\"off\",\"n\":60}");

        while (send (FrameType::pageEvent, on) && send (FrameType::pageEvent, off))
        {
        }
    }

    //==============================================================================
    // A top-level window as GTK makes one for a GtkPlug: its owner's pid in _NET_WM_PID.
    Window makeOwnWindow (Display* display, pid_t owner)
    {
        const auto window = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 200, 100, 0, 0, 0);
        const long pid = (long) owner;
        XChangeProperty (display, window, XInternAtom (display, "_NET_WM_PID", False), XA_CARDINAL, 32,
                         PropModeReplace, reinterpret_cast<const unsigned char*> (&pid), 1);
        const long info[2] = { 0, 1 };   // XEmbed version 0, mapped
        const auto xembedInfo = XInternAtom (display, "_XEMBED_INFO", False);
        XChangeProperty (display, window, xembedInfo, xembedInfo, 32, PropModeReplace,
                         reinterpret_cast<const unsigned char*> (info), 2);
        XSync (display, False);
        return window;
    }

    Display* openDisplay()
    {
        for (int attempt = 0; attempt < 50; ++attempt)
        {
            if (auto* d = XOpenDisplay (nullptr))
                return d;

            usleep (100 * 1000);
        }

        return nullptr;
    }

    // A window made and held by a child process of ours: not the page host's window.
    Window foreignWindow (pid_t& child)
    {
        int ends[2];

        if (::pipe (ends) != 0)
            return 0;

        child = ::fork();

        if (child == 0)
        {
            ::prctl (PR_SET_PDEATHSIG, SIGKILL);
            auto* display = openDisplay();
            Window w = display != nullptr ? makeOwnWindow (display, ::getpid()) : 0;
            [[maybe_unused]] auto n = ::write (ends[1], &w, sizeof (w));
            ::pause();
            ::_exit (0);
        }

        Window w = 0;
        [[maybe_unused]] auto n = ::read (ends[0], &w, sizeof (w));
        ::close (ends[0]);
        ::close (ends[1]);
        return w;
    }

    int nameWindow (const std::string& mode)
    {
        auto* display = openDisplay();

        if (display == nullptr)
            return 2;

        Window window = 0;
        pid_t child = -1;

        if (mode == "window-missing")
        {
            window = makeOwnWindow (display, ::getpid());
            XDestroyWindow (display, window);
            XSync (display, False);
        }
        else if (mode == "window-root")
        {
            window = DefaultRootWindow (display);
        }
        else if (mode == "window-foreign")
        {
            window = foreignWindow (child);
        }
        else
        {
            window = makeOwnWindow (display, ::getpid());
        }

        send (FrameType::windowId, encodeWindowId ((std::uint64_t) window));

        if (mode == "window-crash")
            ::_exit (1);   // the server destroys the window with the connection

        if (mode.rfind ("window-vanish-", 0) == 0)
        {
            std::this_thread::sleep_for (std::chrono::microseconds (std::atol (mode.c_str() + std::strlen ("window-vanish-"))));
            XDestroyWindow (display, window);
            XSync (display, False);
        }

        idleUntilClosed();

        if (child > 0)
        {
            ::kill (child, SIGKILL);
            ::waitpid (child, nullptr, 0);
        }

        XCloseDisplay (display);
        return 0;
    }
}

int main()
{
    ::prctl (PR_SET_PDEATHSIG, SIGKILL);
    std::signal (SIGPIPE, SIG_IGN);

    if (! receiveInit())
        return 1;

    const char* m = std::getenv ("TAVLO_WEBVIEW_TEST_RUNAWAY");
    const std::string mode = m != nullptr ? m : "";

    if (mode == "flood-requests")
        floodRequests();
    else if (mode == "flood-frames")
        floodFrames();
    else if (mode == "flood-notes")
        floodNotes();
    else if (mode == "stall")
    {
        send (FrameType::pageEvent, pageEvent ("{\"t\":\"ready\"}"));
        hangUntilClosed();
    }
    else if (mode.rfind ("window-", 0) == 0)
        return nameWindow (mode);
    else
        idleUntilClosed();

    return 0;
}
