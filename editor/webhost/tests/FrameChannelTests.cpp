#include "FrameChannel.h"
#include "SocketIo.h"

#include <gtest/gtest.h>

#include <chrono>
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
        int peer = -1;
        std::unique_ptr<FrameChannel> channel;

        std::mutex lock;
        std::condition_variable changed;
        std::vector<Frame> received;
        int endCount = 0;

        void open (std::size_t maxPending = 8u * 1024u * 1024u)
        {
            int ends[2];
            ASSERT_EQ (socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
            peer = ends[1];
            channel = std::make_unique<FrameChannel> (
                ends[0],
                [this] (Frame f)
                { std::lock_guard<std::mutex> l (lock); received.push_back (std::move (f)); changed.notify_all(); },
                [this]
                { std::lock_guard<std::mutex> l (lock); ++endCount; changed.notify_all(); },
                maxPending);
        }

        void TearDown() override
        {
            channel.reset();

            if (peer >= 0)
                close (peer);

            peer = -1;
        }

        template <typename Pred>
        bool waitFor (Pred pred)
        {
            std::unique_lock<std::mutex> l (lock);
            return changed.wait_for (l, std::chrono::seconds (10), pred);
        }

        std::string readFromPeer (std::size_t bytes)
        {
            std::string out;

            while (out.size() < bytes)
            {
                char buf[4096];
                const auto n = recv (peer, buf, std::min (sizeof (buf), bytes - out.size()), 0);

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
    for (std::uint32_t badLength : { 0u, kMaxFrameBytes + 1, 0xffffffffu })
    {
        SCOPED_TRACE (badLength);
        TearDown();
        received.clear();
        endCount = 0;
        open();

        const std::string good = encodeFrame (FrameType::pageLoaded, "x");
        const std::string bad { (char) (badLength >> 24), (char) ((badLength >> 16) & 0xff),
                                (char) ((badLength >> 8) & 0xff), (char) (badLength & 0xff), 'j', 'u', 'n', 'k' };
        ASSERT_TRUE (sendAll (peer, good + bad));

        ASSERT_TRUE (waitFor ([this]
                              { return endCount > 0; }));
        EXPECT_EQ (received.size(), 1u);
        EXPECT_FALSE (channel->isOpen());
    }
}

TEST_F (ChannelFixture, StalledPeerCostsBoundedMemoryAndCloseStillReturns)
{
    open (64 * 1024);
    const std::string payload (16 * 1024, 'p');
    int accepted = 0;

    // The peer reads nothing: the socket buffer fills, then the queue up to its cap.
    for (int i = 0; i < 2000; ++i)
        accepted += channel->send (FrameType::emitEvent, payload, true) ? 1 : 0;

    EXPECT_LT (accepted, 2000);
    EXPECT_LE (channel->pendingBytes(), 64u * 1024u + payload.size() + 16);

    // Frames that must not be lost are still queued past the cap.
    EXPECT_TRUE (channel->send (FrameType::resourceReply, payload));

    channel->close();
    EXPECT_FALSE (channel->isOpen());
    EXPECT_EQ (endCount, 0);   // closing is not the peer's doing
}

TEST_F (ChannelFixture, OversizedBodyIsNotSent)
{
    open();
    EXPECT_FALSE (channel->send (FrameType::emitEvent, std::string (kMaxFrameBytes, 'x')));
    EXPECT_TRUE (channel->isOpen());
}

TEST_F (ChannelFixture, CloseGivesThePeerEndOfFile)
{
    open();
    ASSERT_TRUE (channel->send (FrameType::quit, ""));
    ASSERT_TRUE (channel->drain (5000));
    channel->close();

    const auto quitFrame = encodeFrame (FrameType::quit, "");
    EXPECT_EQ (readFromPeer (quitFrame.size()), quitFrame);

    char c;
    EXPECT_EQ (recv (peer, &c, 1, 0), 0);
}
