// The real TavloPageHost with a real web view; needs an X server (xvfb-run).

#include "HelperTestPeer.h"
#include "PageHostMessages.h"
#include "ProcessScan.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <cstdio>
#include <fstream>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <string>
#include <vector>

using namespace webhost;

namespace
{
    // The tests run the helper program built into the tree, whose path the build supplies.
    const std::string helperPath = TAVLO_PAGE_HOST_PATH;
    // This value is used both as a receive timeout in milliseconds and, in the exit wait below, as
    // a count of 1 ms sleeps, so it bounds each wait at about 30 s.
    constexpr int kPageWaitMs = 30000;   // a hang, not a speed limit

    // This page is served for "/". It loads app.js and then a script that nextPageEvent refuses,
    // so its onerror sets window.missingFailed, which app.js later reports as "missing".
    const char* const indexHtml =
        "<!doctype html><html><head><meta charset=\"utf-8\">"
        "<script src=\"app.js\"></script>"
        "<script src=\"js/missing.js\" onerror=\"window.missingFailed = true\"></script>"
        "</head><body>page</body></html>";

    // On load the script emits "hello" carrying inDaw[0] from the initialisation data. Every
    // fromPlugin payload is echoed back. A payload with then === 'leave' tries to navigate to an
    // http address, then reports after 300 ms the href the page still has.
    const char* const appJs =
        "const b = window.__JUCE__.backend;\n"
        "b.addEventListener('fromPlugin', (p) => {\n"
        "  b.emitEvent('toPlugin', { t: 'echo', p: p });\n"
        "  if (p.then === 'leave') {\n"
        "    location.href = 'http://127.0.0.1:9/';\n"
        "    setTimeout(() => b.emitEvent('toPlugin', { t: 'stayed', href: location.href, missing: !!window.missingFailed }), 300);\n"
        "  }\n"
        "});\n"
        "b.emitEvent('toPlugin', { t: 'hello', inDaw: window.__JUCE__.initialisationData.inDaw[0] });\n";

    // Each test gets its own profile folder under a fresh temporary directory, which is deleted
    // afterwards. Without a display, the test skips before anything is made.
    class HelperWithDisplay : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            const char* d = std::getenv ("DISPLAY");

            // An empty DISPLAY is treated the same as a missing one.
            if (d == nullptr || *d == 0)
                GTEST_SKIP() << "needs an X display (run under xvfb-run)";

            display = d;
            // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable array. The
            // name it produces becomes profileBase.
            char pattern[] = "/tmp/tavlo-helper-profile-XXXXXX";
            ASSERT_NE (mkdtemp (pattern), nullptr);
            profileBase = pattern;
        }

        void TearDown() override
        {
            // profileBase stays empty when SetUp skipped or failed, and this guard keeps rm from
            // running on an empty path.
            if (! profileBase.empty())
                std::system (("rm -rf '" + profileBase + "'").c_str());
        }

        // The profile folder is a child of profileBase that does not exist yet, so the helper has
        // to create it. One test checks its mode; another puts a symlink there first.
        InitMessage init() const
        {
            InitMessage m;
            // inDaw is an array because app.js reads inDaw[0], which makes "hello" carry true.
            m.initialisationJson = "{\"inDaw\":[true]}";
            m.profileFolder = profileBase + "/Tavlo.webview";
            m.backgroundArgb = 0xff17120d;
            return m;
        }

        // Answers resource requests until a page event arrives; returns its JSON.
        std::optional<std::string> nextPageEvent (HelperTestPeer& peer, std::vector<std::string>& requested)
        {
            for (;;)
            {
                auto f = peer.receive (kPageWaitMs);

                // A receive that yields nothing within kPageWaitMs ends the wait with no event.
                if (! f)
                    return std::nullopt;

                if (f->type == FrameType::resourceRequest)
                {
                    auto r = decodeResourceRequest (f->body);

                    if (! r)
                        return std::nullopt;

                    // Every requested path is recorded in order, repeats included, for the checks
                    // on what the page asked for.
                    requested.push_back (r->path);
                    // The default reply is a refusal with empty type and body. Only "/" and
                    // "/app.js" get content, so "/js/missing.js" fails and fires the page's
                    // onerror.
                    ResourceReply reply { r->id, false, {}, {} };

                    if (r->path == "/")
                        reply = { r->id, true, "text/html", indexHtml };
                    else if (r->path == "/app.js")
                        reply = { r->id, true, "text/javascript", appJs };

                    // Frames that are neither resource requests nor page events are dropped, and
                    // the loop waits again.
                    peer.send (FrameType::resourceReply, encodeResourceReply (reply));
                }
                else if (f->type == FrameType::pageEvent)
                {
                    return decodeText (f->body);
                }
            }
        }

        std::string display;
        std::string profileBase;
    };
}

TEST_F (HelperWithDisplay, ServesThePageCarriesEventsBothWaysAndEndsCleanly)
{
    HelperTestPeer peer (helperPath, helperEnvironment (display.c_str()));
    ASSERT_TRUE (peer.started()) << peer.startError();
    // The helper's pid doubles as its process group id, since it is started as the leader of its
    // own group.
    const auto group = peer.getProcess().getProcessId();

    // Sent before the page exists: it must wait for the page rather than be lost.
    const std::string tricky = "{\"n\":1,\"s\":\"</script>\xe2\x80\xa8\\\"'\\\\\"}";
    // init, navigate and the event all go out before the window id comes back. The event must
    // therefore be held until the page is listening.
    ASSERT_TRUE (peer.send (FrameType::init, encodeInit (init())));
    ASSERT_TRUE (peer.send (FrameType::navigate, encodeText ("tavlo://app/")));
    ASSERT_TRUE (peer.send (FrameType::emitEvent, encodeEmit ({ "fromPlugin", tricky })));

    auto window = peer.receive (kPageWaitMs);
    ASSERT_TRUE (window);
    ASSERT_EQ (window->type, FrameType::windowId);
    EXPECT_TRUE (decodeWindowId (window->body));

    std::vector<std::string> requested;
    // "hello" comes first because app.js emits it as soon as it runs, before the queued fromPlugin
    // event is delivered.
    EXPECT_EQ (nextPageEvent (peer, requested),
               std::optional<std::string> ("{\"eventId\":\"toPlugin\",\"payload\":{\"t\":\"hello\",\"inDaw\":true}}"));
    // The echo must carry tricky back byte for byte, so the helper may not alter characters that
    // are special inside a script or a JSON string.
    EXPECT_EQ (nextPageEvent (peer, requested),
               std::optional<std::string> ("{\"eventId\":\"toPlugin\",\"payload\":{\"t\":\"echo\",\"p\":" + tricky + "}}"));

    // Navigation away from our scheme is refused: the page stays.
    ASSERT_TRUE (peer.send (FrameType::emitEvent, encodeEmit ({ "fromPlugin", "{\"then\":\"leave\"}" })));
    // The echo of the leave request comes first; the "stayed" report follows once app.js's 300 ms
    // timer fires.
    EXPECT_EQ (nextPageEvent (peer, requested),
               std::optional<std::string> ("{\"eventId\":\"toPlugin\",\"payload\":{\"t\":\"echo\",\"p\":{\"then\":\"leave\"}}}"));
    EXPECT_EQ (nextPageEvent (peer, requested),
               std::optional<std::string> ("{\"eventId\":\"toPlugin\",\"payload\":{\"t\":\"stayed\",\"href\":\"tavlo://app/\",\"missing\":true}}"));

    // Each path is asked for at least once (WebKit may ask again for one that failed).
    ASSERT_GE (requested.size(), 3u);
    // "/" comes first because the page itself asks for the scripts.
    EXPECT_EQ (requested[0], "/");
    EXPECT_EQ (std::set<std::string> (requested.begin(), requested.end()),
               (std::set<std::string> { "/", "/app.js", "/js/missing.js" }));

    // The profile folder was made for us alone.
    struct stat st
    {
    };
    // lstat rather than stat, so that a symlink in this place would show as a link instead of
    // being followed.
    ASSERT_EQ (lstat ((profileBase + "/Tavlo.webview").c_str(), &st), 0);
    // Only the permission bits are compared: owner read, write and search, nothing for anyone
    // else.
    EXPECT_EQ (st.st_mode & 0777, 0700u);

    // Both recorded times are measured from the moment the socket is closed.
    const auto closed = std::chrono::steady_clock::now();
    auto msSinceClose = [closed]
    {
        return std::to_string (std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - closed).count());
    };

    peer.closeSocket();

    // This is about kPageWaitMs polls of 1 ms each, roughly 30 s.
    for (int i = 0; i < kPageWaitMs && ! peer.getProcess().hasExited(); ++i)
        usleep (1000);

    // RecordProperty stores the figure in the test report rather than asserting on it.
    RecordProperty ("helperExitMs", msSinceClose());

    // WebKit's own processes go with it, by themselves (the helper is not reaped yet, so
    // nothing has swept its group).
    for (int i = 0; i < 5000 && ! runningMembersOfGroup (group).empty(); ++i)
        usleep (1000);

    RecordProperty ("groupEmptyMs", msSinceClose());
    EXPECT_TRUE (runningMembersOfGroup (group).empty());
    // A socket closed by the peer is expected to end the helper with the peerClosed code.
    EXPECT_EQ (peer.waitForExit (kPageWaitMs), std::optional<int> (HelperExit::peerClosed));
}

TEST_F (HelperWithDisplay, QuitRequestEndsIt)
{
    HelperTestPeer peer (helperPath, helperEnvironment (display.c_str()));
    ASSERT_TRUE (peer.started()) << peer.startError();
    ASSERT_TRUE (peer.send (FrameType::init, encodeInit (init())));
    // Waiting for the window id makes the quit arrive after the web view exists.
    ASSERT_TRUE (peer.receiveOfType (FrameType::windowId, kPageWaitMs));

    ASSERT_TRUE (peer.send (FrameType::quit, ""));
    // A quit request ends with the same peerClosed code as a closed socket.
    EXPECT_EQ (peer.waitForExit (kPageWaitMs), std::optional<int> (HelperExit::peerClosed));
}

TEST_F (HelperWithDisplay, EndsWhenTheSocketClosesAtAnyStageOfStarting)
{
    // A view closed right after it opened: the helper may be loading, starting GTK or
    // making the web view when its socket closes. Each stage ends it, and its group.
    for (int stage : { 0, 1, 2 })
    {
        HelperTestPeer peer (helperPath, helperEnvironment (display.c_str()));
        ASSERT_TRUE (peer.started()) << peer.startError();
        const auto group = peer.getProcess().getProcessId();
        ASSERT_TRUE (peer.send (FrameType::init, encodeInit (init())));
        ASSERT_TRUE (peer.send (FrameType::navigate, encodeText (std::string (kPageScheme) + "://app/")));

        // Stage 1 closes after 20 ms. For stage 2, usleep(0) is no real delay; its wait comes from
        // receiveOfType below.
        if (stage >= 1)
            usleep (stage == 1 ? 20000 : 0);

        if (stage == 2)
        {
            ASSERT_TRUE (peer.receiveOfType (FrameType::windowId, kPageWaitMs));
        }

        peer.closeSocket();
        EXPECT_EQ (peer.waitForExit (kPageWaitMs), std::optional<int> (HelperExit::peerClosed)) << "stage " << stage;

        // Polls for up to about 5 s, 1 ms at a time, for the helper's group to empty.
        for (int i = 0; i < 5000 && ! runningMembersOfGroup (group).empty(); ++i)
            usleep (1000);

        EXPECT_TRUE (runningMembersOfGroup (group).empty()) << "stage " << stage;
    }
}

TEST_F (HelperWithDisplay, RefusedProfileFolderStillShowsThePage)
{
    // A symlink where the folder should be: refused, and the page runs with nothing kept.
    const auto target = profileBase + "/target";
    // The target is a real folder, so anything the helper wrote through the link would show up in
    // it.
    ASSERT_EQ (mkdir (target.c_str(), 0700), 0);
    ASSERT_EQ (symlink (target.c_str(), (profileBase + "/Tavlo.webview").c_str()), 0);

    HelperTestPeer peer (helperPath, helperEnvironment (display.c_str()));
    ASSERT_TRUE (peer.started()) << peer.startError();
    ASSERT_TRUE (peer.send (FrameType::init, encodeInit (init())));

    // The refusal comes to the plug-in as a diagnostic, not to the host's stderr.
    const auto notice = peer.receiveOfType (FrameType::failure, kPageWaitMs);
    ASSERT_TRUE (notice);
    // rfind with position 0 tests for the prefix only. An undecodable body becomes "" and fails
    // the check.
    EXPECT_EQ (decodeText (notice->body).value_or ("").rfind ("profile folder refused (", 0), 0u);

    ASSERT_TRUE (peer.send (FrameType::navigate, encodeText ("tavlo://app/")));

    std::vector<std::string> requested;
    auto hello = nextPageEvent (peer, requested);
    ASSERT_TRUE (hello);
    // The page still loads and runs, even though the profile folder was refused.
    EXPECT_NE (hello->find ("\"hello\""), std::string::npos);

    DIR* d = opendir (target.c_str());
    ASSERT_NE (d, nullptr);
    int entries = 0;

    // Counts the entries, skipping "." and "..". Any remaining entry would mean the helper wrote
    // into the target through the symlink.
    while (auto* e = readdir (d))
        entries += (std::strcmp (e->d_name, ".") != 0 && std::strcmp (e->d_name, "..") != 0) ? 1 : 0;

    closedir (d);
    EXPECT_EQ (entries, 0);
}
