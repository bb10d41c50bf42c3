// TavloPageHost: shows the plug-in's page in a GtkPlug that the plug-in embeds.
// Started by the plug-in with its socket as fd 3; ends when that socket closes.

#include "PageHost.h"
#include "PeerCloseWatch.h"
#include "../PageHostMessages.h"
#include "../SocketIo.h"

#include <gtk/gtk.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace
{
    constexpr int kSocketFd = 3;
    constexpr int kInitTimeoutMs = 30000;

    // What an orderly end after the plug-in has gone may take before we cut it short.
    constexpr int kOrderlyExitMs = 120;

    // The plug-in passes its pid so that we notice if it died before prctl took effect.
    // The last one given counts.
    pid_t expectedParent (int argc, char** argv)
    {
        const char* prefix = "--parent-pid=";
        pid_t parent = 0;

        for (int i = 1; i < argc; ++i)
            if (std::strncmp (argv[i], prefix, std::strlen (prefix)) == 0)
                parent = (pid_t) std::atol (argv[i] + std::strlen (prefix));

        return parent;
    }

    // Waits for the first frame, which must be the init message. Touches no GTK, so it
    // works, and ends on the socket closing, with no display at all.
    int readInit (webhost::FrameDecoder& decoder, webhost::InitMessage& init)
    {
        using namespace webhost;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (kInitTimeoutMs);

        for (;;)
        {
            if (auto frame = decoder.next())
            {
                if (frame->type != FrameType::init)
                    return HelperExit::protocolError;

                auto decoded = decodeInit (frame->body);

                if (! decoded)
                    return HelperExit::protocolError;

                init = std::move (*decoded);
                return -1;
            }

            if (decoder.hasFailed())
                return HelperExit::protocolError;

            const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - std::chrono::steady_clock::now()).count();

            if (left <= 0)
                return HelperExit::noInit;

            pollfd p { kSocketFd, POLLIN, 0 };

            if (::poll (&p, 1, (int) left) < 0 && errno != EINTR)
                return HelperExit::protocolError;

            if (p.revents == 0)
                continue;

            const auto result = readAvailable (kSocketFd, decoder);

            if (result == ReadResult::closed)
                return HelperExit::peerClosed;

            if (result == ReadResult::error)
                return HelperExit::protocolError;
        }
    }
}

int main (int argc, char** argv)
{
    using namespace webhost;

    // End with the plug-in even if it never gets to close the socket.
    ::prctl (PR_SET_PDEATHSIG, SIGKILL);
    const auto parent = expectedParent (argc, argv);

    if (parent > 0 && ::getppid() != parent)
        return HelperExit::peerClosed;

    std::signal (SIGPIPE, SIG_IGN);

    if (::fcntl (kSocketFd, F_GETFD) < 0)
    {
        std::fprintf (stderr, "TavloPageHost: start it from the plug-in (no socket on fd %d)\n", kSocketFd);
        return HelperExit::usage;
    }

    // Keep the socket out of WebKit's child processes, so that our end-of-file is the
    // plug-in's only signal that we are gone; close whatever else came with us.
    ::fcntl (kSocketFd, F_SETFD, FD_CLOEXEC);
    ::close_range (kSocketFd + 1, ~0u, 0);

    FrameDecoder decoder;
    InitMessage init;

    if (const int status = readInit (decoder, init); status >= 0)
        return status;

    // The view may have gone while we were loading: then there is no need to start GTK.
    if (peerHasClosed (kSocketFd))
        return HelperExit::peerClosed;

    exitSoonAfterPeerCloses (kSocketFd, kOrderlyExitMs, HelperExit::peerClosed);

    gdk_set_allowed_backends ("x11");   // GtkPlug exists on X11 only

    if (! gtk_init_check (nullptr, nullptr))
    {
        const auto body = encodeText ("no X display");
        sendAll (kSocketFd, encodeFrame (FrameType::failure, body));
        return HelperExit::noDisplay;
    }

    PageHost host (kSocketFd, std::move (init), decoder);

    if (! host.create())
        return HelperExit::setupFailed;

    return host.run();
}
