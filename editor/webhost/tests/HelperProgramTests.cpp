// The real TavloPageHost program. The first group needs no display; HelperWithDisplay
// needs an X server (run under xvfb-run) and skips itself without one.

#include "HelperTestPeer.h"
#include "PageHostMessages.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <thread>

using namespace webhost;

namespace
{
    // The tests run the helper program built into the tree.
    const std::string helperPath = TAVLO_PAGE_HOST_PATH;
    // A hang guard for every exit and receive wait in this file.
    constexpr int kExitWaitMs = 10000;   // a hang, not a speed limit

    // Builds only a 4-byte big-endian length, most significant byte first, with nothing after it.
    // For example, 0x01020304 gives the bytes 01 02 03 04.
    std::string rawHeader (std::uint32_t length)
    {
        return { (char) (length >> 24), (char) ((length >> 16) & 0xff), (char) ((length >> 8) & 0xff), (char) (length & 0xff) };
    }

    // Unlike the display tests, no profile folder is set here.
    InitMessage testInit()
    {
        InitMessage init;
        init.initialisationJson = "{\"inDaw\":[true]}";
        init.backgroundArgb = 0xff17120d;
        return init;
    }
}

TEST (HelperProgram, EndsWhenTheSocketClosesBeforeAnyFrame)
{
    // helperEnvironment(nullptr) gives the helper no display.
    HelperTestPeer peer (helperPath, helperEnvironment (nullptr));
    ASSERT_TRUE (peer.started()) << peer.startError();

    peer.closeSocket();
    // A socket closed before any frame still ends the helper with the peerClosed code.
    EXPECT_EQ (peer.waitForExit (kExitWaitMs), std::optional<int> (HelperExit::peerClosed));
}

TEST (HelperProgram, WithoutADisplayItSaysSoAndEnds)
{
    HelperTestPeer peer (helperPath, helperEnvironment (nullptr));
    ASSERT_TRUE (peer.started()) << peer.startError();
    ASSERT_TRUE (peer.send (FrameType::init, encodeInit (testInit())));

    auto failure = peer.receiveOfType (FrameType::failure, kExitWaitMs);
    ASSERT_TRUE (failure);
    // Without a display, the helper reports exactly "no X display" as a failure frame before
    // exiting with noDisplay.
    EXPECT_EQ (decodeText (failure->body), std::optional<std::string> ("no X display"));
    EXPECT_EQ (peer.waitForExit (kExitWaitMs), std::optional<int> (HelperExit::noDisplay));
}

TEST (HelperProgram, BadFirstFramesEndItWithAProtocolError)
{
    struct Case
    {
        const char* name;
        std::string bytes;
    };
    // The cases are: a length one past kMaxFrameBytes, the largest 32-bit length, a zero length, a
    // valid frame that is not init, an init with a bad body, and the first 9 bytes of a valid init
    // frame.
    const Case cases[] = {
        { "oversized length", rawHeader (kMaxFrameBytes + 1) + "junk" },
        { "huge length", rawHeader (0xffffffffu) },
        { "empty frame", rawHeader (0) },
        { "not an init", encodeFrame (FrameType::navigate, encodeText ("tavlo://app/")) },
        { "malformed init", encodeFrame (FrameType::init, "\x00\x00\x10\x00short") },
        { "truncated init then close", encodeFrame (FrameType::init, encodeInit (testInit())).substr (0, 9) },
    };

    for (auto& c : cases)
    {
        // SCOPED_TRACE labels any failure inside the loop with the case name.
        SCOPED_TRACE (c.name);
        HelperTestPeer peer (helperPath, helperEnvironment (nullptr));
        ASSERT_TRUE (peer.started()) << peer.startError();
        ASSERT_TRUE (peer.sendRaw (c.bytes));

        // Only the truncated case has "close" in its name. The helper cannot tell an incomplete
        // frame from a slow one until the socket closes, so that case alone ends with peerClosed.
        if (std::string (c.name).find ("close") != std::string::npos)
        {
            // Half a frame and then nothing: the helper sees the end and leaves quietly.
            peer.closeSocket();
            EXPECT_EQ (peer.waitForExit (kExitWaitMs), std::optional<int> (HelperExit::peerClosed));
        }
        else
        {
            EXPECT_EQ (peer.waitForExit (kExitWaitMs), std::optional<int> (HelperExit::protocolError));
        }
    }
}

TEST (HelperProgram, RefusesToRunWithoutItsSocket)
{
    // exec replaces the shell, so the status is the helper's own. 3>&- starts it with fd 3 closed,
    // and 2>/dev/null hides its message.
    const auto status = std::system (("exec " + helperPath + " 3>&- 2>/dev/null").c_str());
    ASSERT_TRUE (WIFEXITED (status));
    EXPECT_EQ (WEXITSTATUS (status), HelperExit::usage);
}

TEST (HelperProgram, EndsAtOnceWhenItsParentIsNotTheOneNamed)
{
    // The helper is told its parent is process 1 rather than this test.
    HelperTestPeer peer (helperPath, helperEnvironment (nullptr), { "--parent-pid=1" });
    ASSERT_TRUE (peer.started()) << peer.startError();

    // It never reads the socket, so it must end by itself.
    EXPECT_EQ (peer.waitForExit (kExitWaitMs), std::optional<int> (HelperExit::peerClosed));
}
