#pragma once

// Frames over a connected socket, with its own I/O thread, so that the thread that sends
// never waits on the peer. Used by the plug-in side; plain C++ with no JUCE.

#include "FrameCodec.h"

#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace webhost
{

    class FrameChannel
    {
    public:
        // Both run on the channel's own thread. onFramesWaiting runs when a frame arrives in
        // an inbox that its taker has seen empty since the last call: take frames until
        // takeFrame() gives nothing, and it runs again for the next one. onEnd runs once,
        // when the peer closes its end, the socket fails or the peer breaks the framing;
        // never after close() has returned.
        using FramesWaitingHandler = std::function<void()>;
        using EndHandler = std::function<void()>;

        // Frames received wait in an inbox of at most kInboxFrames frames and kInboxBytes
        // bytes (a larger frame only when it is alone). While it is full the channel reads
        // nothing more: a peer that sends faster than its frames are taken is held back by
        // the socket, and nothing it sent is lost.
        static constexpr std::size_t kInboxFrames = 64;
        static constexpr std::size_t kInboxBytes = 1u << 20;

        // Takes ownership of the socket. Droppable frames are refused while more than
        // maxPendingBytes wait to be written (a stalled peer must not grow memory without end).
        FrameChannel (int socketFd, FramesWaitingHandler onFramesWaiting, EndHandler onEnd,
                      std::size_t maxPendingBytes = 8u * 1024u * 1024u);
        ~FrameChannel();

        // The oldest frame received and not yet taken; any thread. Frames that arrived before
        // the peer ended can still be taken after it.
        std::optional<Frame> takeFrame();

        // Droppable frames refused so far.
        std::size_t droppedFrames() const noexcept { return dropped.load(); }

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
        FramesWaitingHandler framesWaitingHandler;
        EndHandler endHandler;
        const std::size_t maxPending;

        mutable std::mutex queueLock;
        std::deque<std::string> queue;
        std::size_t queuedBytes = 0;
        std::size_t frontOffset = 0;

        std::deque<Frame> inbox;
        std::size_t inboxBytes = 0;
        bool takerNotified = false;
        std::atomic<std::size_t> dropped { 0 };

        std::atomic<bool> stopping { false };
        std::atomic<bool> ended { false };
        std::thread thread;

        void run();
        void wake();
        bool writeQueued();
        bool inboxHasRoom (std::size_t frameBytes) const;
        bool deliverDecoded (FrameDecoder& decoder, bool ignoreLimits);
        void finish();
    };

}   // namespace webhost
