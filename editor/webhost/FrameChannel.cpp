/*
 * The sending thread queues encoded frames and wakes the channel's own I/O thread through an
 * eventfd. That thread polls the socket, writes the queue a piece at a time, and reads into a
 * FrameDecoder whose complete frames move into a bounded inbox that takeFrame() empties from any
 * thread. One mutex guards the outgoing queue, the inbox and the taker flag, while stopping and
 * ended are atomics read without it. close() sets stopping and wakes the thread before joining it.
 * finish() is the thread's own exit on failure or end of stream, and it calls the end handler only
 * when close() did not cause the stop.
 */
#include "FrameChannel.h"
#include "SocketIo.h"

#include <cerrno>
#include <chrono>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace webhost
{

    FrameChannel::FrameChannel (int socketFd, FramesWaitingHandler onFramesWaiting, EndHandler onEnd, std::size_t maxPendingBytes)
        : fd (socketFd),
          framesWaitingHandler (std::move (onFramesWaiting)),
          endHandler (std::move (onEnd)),
          maxPending (maxPendingBytes)
    {
        // Non-blocking, so neither wake() nor the drain read in run() can stall. Each write adds
        // to one counter, so several wakes before a poll cost a single read.
        wakeFd = ::eventfd (0, EFD_CLOEXEC | EFD_NONBLOCK);

        // With no socket or no eventfd the channel starts ended and no thread runs, so send()
        // refuses everything and close() skips the join.
        if (fd < 0 || wakeFd < 0)
        {
            ended = true;
            return;
        }

        // Started last, once every member the loop touches is set.
        thread = std::thread ([this]
                              { run(); });
    }

    FrameChannel::~FrameChannel()
    {
        close();
    }

    bool FrameChannel::send (FrameType type, std::string_view body, bool droppable)
    {
        // The encoded length is the body size plus the type byte, so a body of exactly
        // kMaxFrameBytes would give an L one above what the decoder accepts.
        if (ended.load() || body.size() >= kMaxFrameBytes)
            return false;

        auto frame = encodeFrame (type, body);

        {
            const std::lock_guard<std::mutex> lock (queueLock);

            // Only bytes already queued are compared, so one droppable frame may take the queue
            // past maxPending. Frames that are not droppable are always queued.
            if (droppable && queuedBytes > maxPending)
            {
                ++dropped;
                return false;
            }

            queuedBytes += frame.size();
            queue.push_back (std::move (frame));
        }

        // Called after the lock is released, so the I/O thread does not wake only to block on the
        // mutex.
        wake();
        return true;
    }

    std::optional<Frame> FrameChannel::takeFrame()
    {
        std::optional<Frame> frame;

        {
            const std::lock_guard<std::mutex> lock (queueLock);

            if (inbox.empty())
            {
                // The flag is cleared only when the taker finds the inbox empty, so the next
                // delivered frame calls the handler again. Frames that arrive while the taker is
                // still working just join the inbox.
                takerNotified = false;
                return frame;
            }

            frame = std::move (inbox.front());
            inbox.pop_front();
            inboxBytes -= frame->body.size();
        }

        wake();   // there is room again: the channel may read on
        return frame;
    }

    bool FrameChannel::inboxHasRoom (std::size_t frameBytes) const
    {
        // A lone frame always fits whatever its size, so an oversized frame cannot block reading
        // for good. Example: with 10 frames holding 1,048,570 bytes, a 6-byte body fits (1,048,576
        // = kInboxBytes) but a 7-byte body waits.
        return inbox.empty() || (inbox.size() < kInboxFrames && inboxBytes + frameBytes <= kInboxBytes);
    }

    // Moves decoded frames into the inbox while it has room; true when the decoder holds no
    // complete frame any more.
    bool FrameChannel::deliverDecoded (FrameDecoder& decoder, bool ignoreLimits)
    {
        bool notify = false, drained = false;

        {
            const std::lock_guard<std::mutex> lock (queueLock);

            for (;;)
            {
                // nextFrameBytes() is 0 while no frame is complete, so the check passes and next()
                // then returns nothing, which ends the loop as drained.
                if (! ignoreLimits && ! inboxHasRoom (decoder.nextFrameBytes()))
                    break;

                auto frame = decoder.next();

                if (! frame)
                {
                    drained = true;
                    break;
                }

                inboxBytes += frame->body.size();
                inbox.push_back (std::move (*frame));

                if (! takerNotified)
                    notify = takerNotified = true;
            }
        }

        // Called outside the lock, so the handler may call takeFrame() directly.
        if (notify && framesWaitingHandler)
            framesWaitingHandler();

        return drained;
    }

    std::size_t FrameChannel::pendingBytes() const
    {
        const std::lock_guard<std::mutex> lock (queueLock);
        return queuedBytes;
    }

    bool FrameChannel::drain (int timeoutMs)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);

        // Polls the byte count every millisecond rather than waiting on a signal from the I/O
        // thread.
        while (pendingBytes() > 0 && ! ended.load())
        {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;

            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }

        return pendingBytes() == 0;
    }

    void FrameChannel::close()
    {
        // stopping is set before the wake so the thread, once poll returns, breaks out instead of
        // acting on the socket, and finish() skips onEnd. The join comes before either descriptor
        // is closed, so the thread never polls a closed number.
        stopping = true;

        if (thread.joinable())
        {
            wake();
            thread.join();
        }

        ended = true;

        if (fd >= 0)
        {
            ::close (fd);
            fd = -1;
        }

        if (wakeFd >= 0)
        {
            ::close (wakeFd);
            wakeFd = -1;
        }
    }

    void FrameChannel::wake()
    {
        const std::uint64_t one = 1;

        if (wakeFd >= 0)
        {
            [[maybe_unused]] auto n = ::write (wakeFd, &one, sizeof (one));
        }
    }

    bool FrameChannel::writeQueued()
    {
        for (;;)
        {
            std::string_view pending;

            {
                const std::lock_guard<std::mutex> lock (queueLock);

                if (queue.empty())
                    return true;

                pending = std::string_view (queue.front()).substr (frontOffset);
            }

            // The front entry is only removed by this thread, so the view stays valid unlocked.
            const auto n = sendSome (fd, pending);

            // A failed write ends the channel through finish() in run().
            if (n < 0)
                return false;

            // Nothing written this round; the rest stays queued and the next POLLOUT resumes at
            // frontOffset.
            if (n == 0)
                return true;

            const std::lock_guard<std::mutex> lock (queueLock);
            // queuedBytes counts unwritten bytes, so it falls with each partial write, not once
            // per frame.
            queuedBytes -= (std::size_t) n;
            frontOffset += (std::size_t) n;

            if (frontOffset == queue.front().size())
            {
                queue.pop_front();
                frontOffset = 0;
            }
        }
    }

    void FrameChannel::finish()
    {
        // Set first so that send() refuses new frames before the queue is cleared.
        ended = true;

        {
            const std::lock_guard<std::mutex> lock (queueLock);
            queue.clear();
            queuedBytes = 0;
            frontOffset = 0;
        }

        if (! stopping.load() && endHandler)
            endHandler();
    }

    void FrameChannel::run()
    {
        FrameDecoder decoder;
        // Starts true so the first poll asks to read.
        bool decoderDrained = true;

        while (! stopping.load())
        {
            bool wantsWrite = false;

            {
                const std::lock_guard<std::mutex> lock (queueLock);
                wantsWrite = ! queue.empty();
            }

            // Frames already read wait for room before anything more is read.
            if (! decoderDrained)
                decoderDrained = deliverDecoded (decoder, false);

            if (decoder.hasFailed())
                return finish();

            // While read frames still wait for inbox room, POLLIN is left off, so the socket
            // buffer fills and the peer is held back.
            const short events = (short) ((decoderDrained ? POLLIN : 0) | (wantsWrite ? POLLOUT : 0));
            // A socket we neither read nor write is left out: its hang-up would spin the loop.
            pollfd fds[2] = { { events != 0 ? fd : -1, events, 0 }, { wakeFd, POLLIN, 0 } };

            // No timeout: senders, takers and close() reach the thread through the eventfd.
            if (::poll (fds, 2, -1) < 0)
            {
                if (errno == EINTR)
                    continue;

                return finish();
            }

            if ((fds[1].revents & POLLIN) != 0)
            {
                // Reading clears the counter; left set, the eventfd would stay readable and poll
                // would return at once forever.
                std::uint64_t count = 0;
                [[maybe_unused]] auto n = ::read (wakeFd, &count, sizeof (count));
            }

            if (stopping.load())
                break;

            if ((fds[0].revents & POLLOUT) != 0 && ! writeQueued())
                return finish();

            // A hang-up or error also leads to a read, which then reports closed or error, so the
            // channel finishes instead of polling again.
            if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && decoderDrained)
            {
                const auto result = readAvailable (fd, decoder);
                const bool closed = result == ReadResult::closed || result == ReadResult::error;

                // At the end what was read is kept whole: at most one read's worth.
                decoderDrained = deliverDecoded (decoder, closed);

                if (closed || decoder.hasFailed())
                    return finish();
            }

            // The socket number was not valid for poll; nothing more can be done with it.
            if ((fds[0].revents & POLLNVAL) != 0)
                return finish();
        }
    }

}   // namespace webhost
