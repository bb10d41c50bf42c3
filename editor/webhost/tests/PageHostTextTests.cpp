#include "../helper/PageHostText.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

using namespace webhost;

TEST (PageHostText, QuotingKeepsTextInsideTheLiteral)
{
    struct Case
    {
        std::string in, out;
    };
    const Case cases[] = {
        { "plain", "\"plain\"" },
        { "", "\"\"" },
        { "say \"hi\"", "\"say \\\"hi\\\"\"" },
        { "a\\b", "\"a\\\\b\"" },
        { "l1\nl2\r\t", "\"l1\\nl2\\r\\t\"" },
        { std::string ("\x01\x1f\x7f", 3), "\"\\x01\\x1f\\x7f\"" },
        { "</script>", "\"\\x3c/script>\"" },
        { "a\xe2\x80\xa8"
          "b\xe2\x80\xa9",
          "\"a\\u2028b\\u2029\"" },
        { "\xc3\xa9\xe2\x82\xac", "\"\xc3\xa9\xe2\x82\xac\"" },   // other UTF-8 passes as is
    };

    for (auto& c : cases)
        EXPECT_EQ (quoteForScript (c.in), c.out);
}

TEST (PageHostText, RequestPathKeepsQueryAndDropsFragment)
{
    struct Case
    {
        const char* url;
        const char* path;
    };
    // A missing path becomes "/", the query stays with the path, the fragment is dropped, and a
    // URL with no host part still gives its path.
    const Case cases[] = {
        { "tavlo://app/", "/" },
        { "tavlo://app", "/" },
        { "tavlo://app/index.html?x=1", "/index.html?x=1" },
        { "tavlo://app/js/table.js#top", "/js/table.js" },
        { "tavlo://app?x=1", "/?x=1" },
        { "tavlo://app/ui.js?a=/b", "/ui.js?a=/b" },
        { "tavlo:/style.css", "/style.css" },
    };

    for (auto& c : cases)
        EXPECT_EQ (requestPathOf (c.url), c.path) << c.url;
}

TEST (PageHostText, OnlyOurSchemeAndBlankMayBeShown)
{
    // The scheme matches regardless of case and needs its colon, so "tavlo" alone and "tavlox:"
    // are refused. Apart from about:blank, every other scheme is refused.
    for (auto* url : { "tavlo://app/", "TAVLO://app/index.html", "tavlo:x", "about:blank" })
        EXPECT_TRUE (isAllowedNavigation (url)) << url;

    for (auto* url : { "http://example.com/", "https://tavlo/", "file:///etc/passwd", "tavlox://app/",
                       "tavlo", "javascript:alert(1)", "about:srcdoc", "data:text/html,hi", "" })
        EXPECT_FALSE (isAllowedNavigation (url)) << url;
}

namespace
{
    // Runs a script in Node and returns what it wrote; empty when Node is missing.
    std::string runInNode (const std::string& script)
    {
        // mkstemps keeps the last 3 characters, ".js", and replaces only the six X's.
        char path[] = "/tmp/tavlo-bootstrap-XXXXXX.js";
        const int fd = mkstemps (path, 3);
        EXPECT_GE (fd, 0);

        if (fd < 0)
            return {};

        EXPECT_EQ (write (fd, script.data(), script.size()), (ssize_t) script.size());
        close (fd);

        std::string output;
        // stderr is merged into the output, so a script error shows up in the compared text and in
        // the pclose message.
        if (auto* p = popen ((std::string ("node ") + path + " 2>&1").c_str(), "r"))
        {
            char buf[4096];
            std::size_t n;

            while ((n = fread (buf, 1, sizeof (buf), p)) > 0)
                output.append (buf, n);

            // A non-zero exit, such as a thrown error in the script, fails the test and shows what
            // Node wrote.
            EXPECT_EQ (pclose (p), 0) << output;
        }

        // The temporary script is removed whether or not Node could be started.
        unlink (path);
        return output;
    }

    bool haveNode()
    {
        // system returns 0 only when the command ran and Node exited successfully.
        return std::system ("node --version > /dev/null 2>&1") == 0;
    }

    // Defines the window.webkit.messageHandlers.tavlo.postMessage path and records every message
    // posted through it in the posted array.
    const char* const kHandlerStandIn =
        "const posted = [];\n"
        "globalThis.window = { webkit: { messageHandlers: { tavlo: { postMessage: (m) => posted.push(m) } } } };\n";
}

// Runs the document-start script in Node against a stand-in for WebKit's message handler,
// then a page-like script against what it defined.
TEST (PageHostText, BootstrapGivesThePageTheNativeIntegrationObject)
{
    if (! haveNode())
        GTEST_SKIP() << "node is not installed";

    // The init data holds a closing script tag, an escaped U+2028 and a quote, to check that they
    // come through bootstrapScript unchanged.
    const std::string init = "{\"inDaw\":[true],\"odd\":[\"</script>\\u2028'\"]}";
    // The listener is removed between the two deliveries, so only the first reaches seen. The
    // "other" listener must never fire, and emitEvent must post one JSON string that carries
    // eventId and payload.
    const std::string harness =
        kHandlerStandIn + bootstrapScript (init) +
        "const j = window.__JUCE__;\n"
        "const seen = [];\n"
        "const token = j.backend.addEventListener('fromPlugin', (p) => seen.push(p));\n"
        "j.backend.addEventListener('other', () => seen.push('wrong'));\n" +
        deliveryScript ("fromPlugin", "{\"t\":\"state\",\"p\":{\"bright\":0.5}}") + "\n" + "j.backend.removeEventListener(token);\n" + deliveryScript ("fromPlugin", "{\"t\":\"late\"}") + "\n" + "j.backend.emitEvent('toPlugin', { t: 'ready' });\n"
                                                                                                                                                                                                  "const out = { inDaw: j.initialisationData.inDaw[0], odd: j.initialisationData.odd[0],\n"
                                                                                                                                                                                                  "  seen, posted, keys: Object.keys(j.backend) };\n"
                                                                                                                                                                                                  "process.stdout.write(JSON.stringify(out));\n";

    // keys pins the backend to exactly these three functions in this order.
    EXPECT_EQ (runInNode (harness),
               "{\"inDaw\":true,\"odd\":\"</script>\xe2\x80\xa8'\","
               "\"seen\":[{\"t\":\"state\",\"p\":{\"bright\":0.5}}],"
               "\"posted\":[\"{\\\"eventId\\\":\\\"toPlugin\\\",\\\"payload\\\":{\\\"t\\\":\\\"ready\\\"}}\"],"
               "\"keys\":[\"emitEvent\",\"addEventListener\",\"removeEventListener\"]}");
}

// The short repeat hands the last event over again as a fresh object, and only when the
// last event had the same id.
TEST (PageHostText, RepeatHandsTheLastEventOverAgain)
{
    if (! haveNode())
        GTEST_SKIP() << "node is not installed";

    // Expected seen: the first repeat adds nothing, the delivery and the next repeat add two
    // ticks, and editing seen[1] leaves the third tick at 0. "other" repeats only after an "other"
    // delivery, which then blocks the "fromPlugin" repeat, giving five entries in all.
    const std::string harness =
        kHandlerStandIn + bootstrapScript ("{}") +
        "const j = window.__JUCE__;\n"
        "const seen = [];\n"
        "j.backend.addEventListener('fromPlugin', (p) => seen.push(p));\n"
        "j.backend.addEventListener('other', (p) => seen.push(['other', p]));\n" +
        repeatScript ("fromPlugin") + "\n" +   // nothing delivered yet
        deliveryScript ("fromPlugin", "{\"t\":\"tick\",\"wave\":[0,0.5]}") + "\n" +
        repeatScript ("fromPlugin") + "\n" +
        "seen[1].wave[0] = 9;\n" +   // a listener's change stays its own
        repeatScript ("fromPlugin") + "\n" +
        repeatScript ("other") + "\n" +   // the last event was not on "other"
        deliveryScript ("other", "{\"n\":1}") + "\n" +
        repeatScript ("fromPlugin") + "\n" +
        repeatScript ("other") + "\n" +
        "process.stdout.write(JSON.stringify({ seen, fresh: seen[0] !== seen[1] }));\n";

    EXPECT_EQ (runInNode (harness),
               "{\"seen\":[{\"t\":\"tick\",\"wave\":[0,0.5]},{\"t\":\"tick\",\"wave\":[9,0.5]},"
               "{\"t\":\"tick\",\"wave\":[0,0.5]},[\"other\",{\"n\":1}],[\"other\",{\"n\":1}]],\"fresh\":true}");
}
