/*
 * Tests FrameChannel on one end of a socketpair, with the test acting as the peer through raw
 * socket calls. Each channel gets a notify callback, an end callback and a cap on queued outgoing
 * bytes. The notify callback takes frames out with takeFrame unless holdFrames is set. Both
 * callbacks record what they saw under a mutex, so a test can waitFor a state with a ten-second
 * limit. The tests cover ordering under fragmented writes, sending, peer close, broken framing,
 * back-pressure in both directions, oversized bodies and closing.
 */
#include "FrameChannel.h"
#include "SocketIo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <condition_variable>
#include <mutex>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace webhost;

namespace
{
    // One channel on one end of a socketpair; the test plays the peer on the other.
    struct ChannelFixture : public ::testing::Test
    {
        // This is -1 once the test has closed the peer end itself, so that TearDown does not close
        // it twice.
        int peer = -1;
        std::unique_ptr<FrameChannel> channel;

        std::mutex lock;
        std::condition_variable changed;
        std::vector<Frame> received;
        int endCount = 0;
        // Counts notify callbacks. It and holdFrames are atomic because the test reads or sets
        // them while the channel may be calling back.
        std::atomic<int> notifications { 0 };
        std::atomic<bool> holdFrames { false };   // leave them in the inbox, as a busy taker does

        // Takes frames until takeFrame comes back empty, holding the lock only for each push and
        // waking any waitFor after every frame.
        void takeAll()
        {
            while (auto f = channel->takeFrame())
            {
                std::lock_guard<std::mutex> l (lock);
                received.push_back (std::move (*f));
                changed.notify_all();
            }
        }

        void open (std::size_t maxPending = 8u * 1024u * 1024u)
        {
            int ends[2];
            ASSERT_EQ (socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
            peer = ends[1];
            channel = std::make_unique<FrameChannel> (
                ends[0],
                [this]
                {
                    ++notifications;

                    // While holdFrames is set, the callback returns without taking, leaving frames
                    // in the inbox the way a busy taker would.
                    if (holdFrames)
                        return;

                    takeAll(); },
                [this]
                { std::lock_guard<std::mutex> l (lock); ++endCount; changed.notify_all(); },
                maxPending);
        }

        void TearDown() override
        {
            // The channel goes first, so that the peer's close is never seen by a live channel as
            // the peer ending.
            channel.reset();

            if (peer >= 0)
                close (peer);

            peer = -1;
        }

        template <typename Pred>
        bool waitFor (Pred pred)
        {
            std::unique_lock<std::mutex> l (lock);
            // With a predicate, wait_for returns false on a timeout, so a failing test reports an
            // error instead of hanging.
            return changed.wait_for (l, std::chrono::seconds (10), pred);
        }

        std::string readFromPeer (std::size_t bytes)
        {
            std::string out;

            while (out.size() < bytes)
            {
                char buf[4096];
                // At most the bytes still wanted are read, so anything beyond them stays in the
                // socket for a later recv.
                const auto n = recv (peer, buf, std::min (sizeof (buf), bytes - out.size()), 0);

                // A result of 0 is end-of-file and a negative one is an error; either way the
                // string comes back short.
                if (n <= 0)
                    break;

                out.append (buf, (std::size_t) n);
            }

            return out;
        }
    };
}

TEST_F (ChannelFixture, FramesArriveInOrderWhateverTheWrites)
{
    open();
    // Bodies are 0, 97, 194 and so on up to 4753 bytes. The pieces below cycle through 1 to 13
    // bytes, so both headers and bodies get split at many offsets.
    std::string stream;

    for (int i = 0; i < 50; ++i)
        stream += encodeFrame (FrameType::pageEvent, std::string ((std::size_t) i * 97, (char) ('a' + i % 26)));

    // Dribble the bytes in uneven pieces, as a busy peer would.
    for (std::size_t pos = 0, step = 1; pos < stream.size(); pos += step, step = step % 13 + 1)
        ASSERT_TRUE (sendAll (peer, std::string_view (stream).substr (pos, std::min (step, stream.size() - pos))));

    ASSERT_TRUE (waitFor ([this]
                          { return received.size() == 50; }));

    for (int i = 0; i < 50; ++i)
        EXPECT_EQ (received[(std::size_t) i].body.size(), (std::size_t) i * 97);

    // The test reaches this point only after all 50 frames arrived, and the channel has not ended.
    EXPECT_EQ (endCount, 0);
}

TEST_F (ChannelFixture, SentFramesReachThePeer)
{
    open();
    ASSERT_TRUE (channel->send (FrameType::navigate, "tavlo://app/"));
    ASSERT_TRUE (channel->send (FrameType::quit, ""));

    const auto expected = encodeFrame (FrameType::navigate, "tavlo://app/") + encodeFrame (FrameType::quit, "");
    EXPECT_EQ (readFromPeer (expected.size()), expected);
}

TEST_F (ChannelFixture, PeerClosingEndsTheChannelOnce)
{
    open();
    close (peer);
    peer = -1;

    ASSERT_TRUE (waitFor ([this]
                          { return endCount > 0; }));
    EXPECT_FALSE (channel->isOpen());
    EXPECT_FALSE (channel->send (FrameType::quit, ""));

    std::this_thread::sleep_for (std::chrono::milliseconds (50));
    EXPECT_EQ (endCount, 1);
}

TEST_F (ChannelFixture, BrokenFramingEndsTheChannelWithoutDeliveringIt)
{
    // The three bad lengths are zero, one past the limit and the largest 32-bit value.
    for (std::uint32_t badLength : { 0u, kMaxFrameBytes + 1, 0xffffffffu })
    {
        SCOPED_TRACE (badLength);
        // TearDown is called by hand to start each case from a fresh channel and socketpair; it
        // leaves peer at -1, so the later automatic call closes nothing twice.
        TearDown();
        received.clear();
        endCount = 0;
        open();

        const std::string good = encodeFrame (FrameType::pageLoaded, "x");
        // A big-endian length prefix followed by four junk bytes.
        const std::string bad { (char) (badLength >> 24), (char) ((badLength >> 16) & 0xff),
                                (char) ((badLength >> 8) & 0xff), (char) (badLength & 0xff), 'j', 'u', 'n', 'k' };
        ASSERT_TRUE (sendAll (peer, good + bad));

        ASSERT_TRUE (waitFor ([this]
                              { return endCount > 0; }));
        // The good frame before the bad header is delivered, but nothing from the bad one.
        EXPECT_EQ (received.size(), 1u);
        EXPECT_FALSE (channel->isOpen());
    }
}

TEST_F (ChannelFixture, StalledPeerCostsBoundedMemoryAndCloseStillReturns)
{
    // With a 64 KiB cap, 2000 sends of 16 KiB each offer about 32 MB.
    open (64 * 1024);
    const std::string payload (16 * 1024, 'p');
    int accepted = 0;

    // The peer reads nothing: the socket buffer fills, then the queue up to its cap.
    for (int i = 0; i < 2000; ++i)
        accepted += channel->send (FrameType::emitEvent, payload, true) ? 1 : 0;

    // Sends that pass true as the third argument are refused once the queue is full.
    EXPECT_LT (accepted, 2000);
    // The queue may pass its cap by at most one payload plus 16 bytes of framing.
    EXPECT_LE (channel->pendingBytes(), 64u * 1024u + payload.size() + 16);

    // Frames that must not be lost are still queued past the cap.
    EXPECT_TRUE (channel->send (FrameType::resourceReply, payload));

    // close returns even though the peer never read the queued bytes.
    channel->close();
    EXPECT_FALSE (channel->isOpen());
    EXPECT_EQ (endCount, 0);   // closing is not the peer's doing
}

TEST_F (ChannelFixture, OversizedBodyIsNotSent)
{
    open();
    // A body of kMaxFrameBytes plus its type byte is over the frame limit, so the send is refused
    // without closing the channel.
    EXPECT_FALSE (channel->send (FrameType::emitEvent, std::string (kMaxFrameBytes, 'x')));
    EXPECT_TRUE (channel->isOpen());
}

TEST_F (ChannelFixture, CloseGivesThePeerEndOfFile)
{
    open();
    ASSERT_TRUE (channel->send (FrameType::quit, ""));
    // Draining before close lets the quit frame go out ahead of end-of-file.
    ASSERT_TRUE (channel->drain (5000));
    channel->close();

    const auto quitFrame = encodeFrame (FrameType::quit, "");
    EXPECT_EQ (readFromPeer (quitFrame.size()), quitFrame);

    char c;
    // A recv result of 0 is an orderly end-of-file.
    EXPECT_EQ (recv (peer, &c, 1, 0), 0);
}

TEST_F (ChannelFixture, APeerFasterThanItsTakerIsHeldBackAndLosesNothing)
{
    holdFrames = true;
    open();
    // A non-blocking peer makes send fail instead of block once the socket is full.
    ASSERT_EQ (fcntl (peer, F_SETFL, fcntl (peer, F_GETFL) | O_NONBLOCK), 0);

    // The peer writes until the socket refuses more: the channel has stopped reading.
    const std::string body (100, 'n');
    std::string frame = encodeFrame (FrameType::pageEvent, body);
    std::size_t sent = 0, partial = 0;

    // The loop ends after 50 failed sends in a row, about 100 ms of refusals. partial keeps the
    // place in a frame that was only partly written.
    for (int idle = 0; idle < 50;)
    {
        const auto n = send (peer, frame.data() + partial, frame.size() - partial, MSG_NOSIGNAL);

        if (n < 0)
        {
            ++idle;
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
            continue;
        }

        idle = 0;
        partial += (std::size_t) n;

        if (partial == frame.size())
        {
            ++sent;
            partial = 0;
        }
    }

    // Many more frames were accepted than four inboxes hold.
    EXPECT_GT (sent, FrameChannel::kInboxFrames * 4);
    EXPECT_EQ (notifications.load(), 1);   // once, until the taker has seen the inbox empty

    // Taking lets it read on; every frame comes through, in order.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds (10);

    // Frames are now taken from the test itself, polling every millisecond for up to ten seconds.
    while (received.size() < sent && std::chrono::steady_clock::now() < until)
    {
        takeAll();
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    EXPECT_EQ (received.size(), sent);
    EXPECT_TRUE (std::all_of (received.begin(), received.end(), [&] (const Frame& f)
                              { return f.type == FrameType::pageEvent && f.body == body; }));
    EXPECT_EQ (endCount, 0);
}

TEST_F (ChannelFixture, FramesReadBeforeThePeerEndedCanStillBeTaken)
{
    holdFrames = true;
    // Frames are held, so both of them are still in the inbox when the end callback runs.
    open();
    ASSERT_TRUE (sendAll (peer, encodeFrame (FrameType::pageLoaded, "a") + encodeFrame (FrameType::failure, "b")));
    close (peer);
    peer = -1;

    ASSERT_TRUE (waitFor ([this]
                          { return endCount > 0; }));
    takeAll();
    ASSERT_EQ (received.size(), 2u);
    EXPECT_EQ (received[1].body, "b");
}
