/*
 * Wraps recv and send with MSG_DONTWAIT, so no call here blocks in the kernel whatever the
 * socket's own mode. readAvailable reads one chunk per call and feeds it to the decoder. sendSome
 * makes one write, and sendAll repeats it, waiting in poll whenever there is no room.
 */
#include "SocketIo.h"

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>

namespace webhost
{

    ReadResult readAvailable (int fd, FrameDecoder& decoder)
    {
        // One call reads at most 64 KiB; the caller calls again for more.
        char chunk[65536];

        for (;;)
        {
            const auto n = ::recv (fd, chunk, sizeof (chunk), MSG_DONTWAIT);

            if (n > 0)
            {
                decoder.feed (chunk, (std::size_t) n);
                // Returns after one chunk even when more is queued.
                return ReadResult::data;
            }

            if (n == 0)
                return ReadResult::closed;

            if (errno == EINTR)
                continue;

            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return ReadResult::wouldBlock;

            // A reset from the peer counts as a close rather than an error.
            return errno == ECONNRESET ? ReadResult::closed : ReadResult::error;
        }
    }

    long sendSome (int fd, std::string_view data)
    {
        for (;;)
        {
            // MSG_NOSIGNAL turns a write to a closed peer into EPIPE instead of SIGPIPE.
            const auto n = ::send (fd, data.data(), data.size(), MSG_DONTWAIT | MSG_NOSIGNAL);

            if (n >= 0)
                return (long) n;

            if (errno == EINTR)
                continue;

            // 0 means no room right now, kept apart from -1 for failure.
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return 0;

            return -1;
        }
    }

    bool sendAll (int fd, std::string_view data)
    {
        while (! data.empty())
        {
            const auto n = sendSome (fd, data);

            if (n < 0)
                return false;

            if (n == 0)
            {
                // A timeout of -1 waits as long as it takes for room or an error.
                pollfd p { fd, POLLOUT, 0 };

                if (::poll (&p, 1, -1) < 0 && errno != EINTR)
                    return false;

                // Gives up only on an error or hangup without writability; if POLLOUT is also set,
                // the next send reports the state itself.
                if ((p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0 && (p.revents & POLLOUT) == 0)
                    return false;

                continue;
            }

            data.remove_prefix ((std::size_t) n);
        }

        return true;
    }

}   // namespace webhost
