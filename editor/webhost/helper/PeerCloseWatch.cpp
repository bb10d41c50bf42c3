#include "PeerCloseWatch.h"

#include <cerrno>
#include <chrono>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace webhost
{

    namespace
    {
        constexpr short kHungUp = POLLRDHUP | POLLHUP | POLLERR | POLLNVAL;
    }

    bool peerHasClosed (int fd)
    {
        pollfd p { fd, POLLRDHUP, 0 };
        return ::poll (&p, 1, 0) > 0 && (p.revents & kHungUp) != 0;
    }

    void exitSoonAfterPeerCloses (int fd, int graceMs, int exitStatus)
    {
        std::thread ([fd, graceMs, exitStatus]
                     {
        // Only the hang-up: the main loop reads the data, and polling for it here would spin.
        for (;;)
        {
            pollfd p { fd, POLLRDHUP, 0 };

            if (::poll (&p, 1, -1) > 0 && (p.revents & kHungUp) != 0)
                break;

            if (errno != EINTR)
                std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }

        std::this_thread::sleep_for (std::chrono::milliseconds (graceMs));

        // WebKit's processes end by themselves when their connection to us closes.
        ::_exit (exitStatus); })
            .detach();
    }

}   // namespace webhost
