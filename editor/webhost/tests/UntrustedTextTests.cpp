/*
 * Table-driven checks of the two text filters from UntrustedText.h: isPrintableAscii for request
 * paths and isStrictUtf8 for page text. Each row pairs raw bytes with the expected verdict and a
 * label that gtest prints beside any mismatch.
 */
#include "UntrustedText.h"

#include <gtest/gtest.h>

#include <string>

using namespace webhost;

namespace
{
    // One table row; bytes go to the filter as they are, so rows holding a NUL build their string
    // with an explicit length, as the NUL cases do.
    struct Case
    {
        std::string bytes;
        bool accepted;
        const char* what;
    };
}

TEST (UntrustedText, RequestPathsArePrintableAsciiOnly)
{
    const Case cases[] = {
        { "/", true, "root" },
        { "/js/table.js?x=1&y=%C3%A9#f", true, "percent-encoded query" },
        { " ~", true, "both ends of the range" },
        { "", true, "empty" },
        { "/\xff\xff/", false, "invalid UTF-8" },
        { std::string ("/\xc0\x80", 3) + std::string (32, 'A'), false, "overlong NUL" },
        { std::string ("/a\0b", 4), false, "NUL" },
        { "/a\x1f", false, "control character" },
        { "/a\x7f", false, "DEL" },
        { "/\xc3\xa9", false, "well-formed UTF-8 is still not ASCII" },
    };

    // EXPECT_EQ does not stop the loop, so each row is checked even after a failure, and the
    // streamed label names the failing row.
    for (const auto& c : cases)
        EXPECT_EQ (isPrintableAscii (c.bytes), c.accepted) << c.what;
}

TEST (UntrustedText, PageTextIsStrictUtf8)
{
    const Case cases[] = {
        { "{\"t\":\"on\",\"n\":60}", true, "ASCII JSON" },
        { "", true, "empty" },
        { "\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xb5", true, "two, three and four bytes" },
        { "\xf4\x8f\xbf\xbf", true, "U+10FFFF" },
        { "\xed\x9f\xbf\xee\x80\x80", true, "either side of the surrogates" },
        { "\xc0\x80", false, "overlong NUL" },
        { "\xc1\xbf", false, "overlong two bytes" },
        { "\xe0\x9f\xbf", false, "overlong three bytes" },
        { "\xf0\x8f\xbf\xbf", false, "overlong four bytes" },
        { "\xed\xa0\x80", false, "surrogate" },
        { "\xf4\x90\x80\x80", false, "above U+10FFFF" },
        { "\xff\xff", false, "FF bytes" },
        { "\xf8\x88\x80\x80\x80", false, "five-byte form" },
        { "a\x80", false, "stray continuation" },
        { "\xe2\x82", false, "cut-off sequence" },
        { "\xe2\x28\xa1", false, "bad continuation" },
        { std::string ("{\"t\":\0}", 7), false, "NUL" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (isStrictUtf8 (c.bytes), c.accepted) << c.what;
}
