/*
 * Checks the binary messages exchanged with the page host: each encoder's output decodes back to
 * the same fields. Every decoder must refuse any shorter prefix of a valid body, the body with one
 * byte added, and flag or id values outside their range.
 */
#include "PageHostMessages.h"

#include <gtest/gtest.h>

using namespace webhost;

TEST (PageHostMessages, RoundTrip)
{
    // The fields are the initialisation JSON, the profile folder, the background ARGB colour and
    // the native-integration flag.
    InitMessage init { "{\"inDaw\":[true]}", "/tmp/x", 0xff17120du, false };
    auto i = decodeInit (encodeInit (init));
    ASSERT_TRUE (i);
    EXPECT_EQ (i->initialisationJson, init.initialisationJson);
    EXPECT_EQ (i->profileFolder, init.profileFolder);
    EXPECT_EQ (i->backgroundArgb, init.backgroundArgb);
    EXPECT_FALSE (i->nativeIntegration);

    auto q = decodeResourceRequest (encodeResourceRequest ({ 42, "/index.html?x=1" }));
    ASSERT_TRUE (q);
    EXPECT_EQ (q->id, 42u);
    EXPECT_EQ (q->path, "/index.html?x=1");

    // The data holds a zero byte, so the round trip shows that resource data keeps its full length
    // and is not cut at a NUL.
    const std::string bytes ("\0\x01\x02", 3);
    auto r = decodeResourceReply (encodeResourceReply ({ 7, true, "text/css", bytes }));
    ASSERT_TRUE (r);
    EXPECT_EQ (r->id, 7u);
    EXPECT_TRUE (r->found);
    EXPECT_EQ (r->mimeType, "text/css");
    EXPECT_EQ (r->data, bytes);

    auto e = decodeEmit (encodeEmit ({ "fromPlugin", "{\"t\":\"tick\"}" }));
    ASSERT_TRUE (e);
    EXPECT_EQ (e->eventId, "fromPlugin");
    EXPECT_EQ (e->payloadJson, "{\"t\":\"tick\"}");

    EXPECT_EQ (decodeText (encodeText ("tavlo://app/")), std::optional<std::string> ("tavlo://app/"));
    // A window id above 16 bits checks that more than the low bytes survive.
    EXPECT_EQ (decodeWindowId (encodeWindowId (0x1a00003u)), std::optional<std::uint64_t> (0x1a00003u));
    EXPECT_EQ (decodeFlag (encodeFlag (true)), std::optional<bool> (true));
    EXPECT_EQ (decodeFlag (encodeFlag (false)), std::optional<bool> (false));
}

// Every message must refuse each of its own truncations and a trailing extra byte.
TEST (PageHostMessages, TruncatedOrPaddedBodiesAreRefused)
{
    struct Case
    {
        const char* name;
        std::string body;
        // Each case lambda captures nothing, so it converts to this plain function pointer.
        bool (*decodes) (std::string_view);
    };
    const Case cases[] = {
        { "init", encodeInit ({ "{}", "/f", 1, true }), [] (std::string_view b)
          {
        return decodeInit (b).has_value();
         } },
        { "request", encodeResourceRequest ({ 1, "/a" }), [] (std::string_view b)
          {
        return decodeResourceRequest (b).has_value();
         } },
               { "reply", encodeResourceReply ({ 1, true, "m", "d" }), [] (std::string_view b)
                 {
        return decodeResourceReply (b).has_value();
                } },
        { "emit", encodeEmit ({ "e", "{}" }), [] (std::string_view b)
          {
        return decodeEmit (b).has_value();
         } },
        { "text", encodeText ("abc"), [] (std::string_view b)
          {
        return decodeText (b).has_value();
         } },
        { "window", encodeWindowId (5), [] (std::string_view b)
          {
        return decodeWindowId (b).has_value();
         } },
        { "flag", encodeFlag (true), [] (std::string_view b)
          {
        return decodeFlag (b).has_value();
         } },
        };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_TRUE (c.decodes (c.body));
        // One byte added to a valid body must be refused, so decoders reject trailing data.
        EXPECT_FALSE (c.decodes (c.body + "!"));

        // n runs from 0, the empty body, up to one byte short of the full body.
        for (std::size_t n = 0; n < c.body.size(); ++n)
            EXPECT_FALSE (c.decodes (std::string_view (c.body).substr (0, n))) << "prefix " << n;
    }
}

TEST (PageHostMessages, OutOfRangeFieldsAreRefused)
{
    auto reply = encodeResourceReply ({ 1, true, "m", "d" });
    // The found flag sits at byte 4, after the id. Any value other than 0 or 1 must be refused.
    reply[4] = 2;   // the found flag
    EXPECT_FALSE (decodeResourceReply (reply));

    auto init = encodeInit ({ "{}", "", 0, true });
    // The native-integration flag is the last byte of an init body, and 9 is out of its range.
    init.back() = 9;   // the native-integration flag
    EXPECT_FALSE (decodeInit (init));

    // Zero is refused as a window id even though it encodes.
    EXPECT_FALSE (decodeWindowId (encodeWindowId (0)));
    // A flag body is a single byte, and 2 is neither of its two values.
    EXPECT_FALSE (decodeFlag ("\x02"));
}
