#pragma once

// Frames over a connected socket, with its own I/O thread, so that the thread that sends
// never waits on the peer. Used by the plug-in side; plain C++ with no JUCE.

#include "FrameCodec.h"

#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace webhost
{

    class FrameChannel
    {
    public:
        // Both run on the channel's own thread. onEnd runs once, when the peer closes its end,
        // the socket fails or the peer breaks the framing; never after close() has returned.
        using FrameHandler = std::function<void (Frame)>;
        using EndHandler = std::function<void()>;

        // Takes ownership of the socket. Droppable frames are refused while more than
        // maxPendingBytes wait to be written (a stalled peer must not grow memory without end).
        FrameChannel (int socketFd, FrameHandler onFrame, EndHandler onEnd,
                      std::size_t maxPendingBytes = 8u * 1024u * 1024u);
        ~FrameChannel();

        // Queues a frame; returns false when it was dropped or the channel has ended.
        bool send (FrameType type, std::string_view body, bool droppable = false);

        // Stops the thread and closes the socket (the peer sees end-of-file). Idempotent.
        // Queued frames not yet written are lost; call drain() first to flush them.
        void close();

        // Waits until the queue is written or timeoutMs passes; true when it was emptied.
        bool drain (int timeoutMs);

        bool isOpen() const noexcept { return ! ended.load(); }
        std::size_t pendingBytes() const;

        FrameChannel (const FrameChannel&) = delete;
        FrameChannel& operator= (const FrameChannel&) = delete;

    private:
        int fd = -1;
        int wakeFd = -1;
        FrameHandler frameHandler;
        EndHandler endHandler;
        const std::size_t maxPending;

        mutable std::mutex queueLock;
        std::deque<std::string> queue;
        std::size_t queuedBytes = 0;
        std::size_t frontOffset = 0;

        std::atomic<bool> stopping { false };
        std::atomic<bool> ended { false };
        std::thread thread;

        void run();
        void wake();
        bool writeQueued();
        void finish();
    };

}   // namespace webhost
