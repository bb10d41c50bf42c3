// Page events pass to JUCE's JSON parser only within its limits: bounded nesting and
// numbers that its reading cannot overflow.
#include "JsonLimits.h"

#include <gtest/gtest.h>

#include <string>

using namespace webhost;

TEST (JsonLimits, PageMessagesPassAndOverflowingTextIsRefused)
{
    // deep nests one array more than the limit allows and deepest exactly as many, so the pair
    // pins the limit from both sides.
    const std::string deep = std::string (kMaxJsonDepth + 1, '[') + std::string (kMaxJsonDepth + 1, ']');
    const std::string deepest = std::string (kMaxJsonDepth, '[') + std::string (kMaxJsonDepth, ']');

    struct Case
    {
        std::string json;
        bool accepted;
    };
    // The number-like text inside the copy string is accepted, so the cases expect only numbers
    // outside strings to be checked. A 15-digit integer and 1E+308 pass, while 16 digits, 1e10000
    // and a huge exponent are refused. Malformed text such as a bare minus, a trailing dot, single
    // quotes or an open string is refused as well.
    const Case cases[] = {
        { R"({"eventId":"toPlugin","payload":{"t":"set","k":"wet","v":0.30000001192092896}})", true },
        { R"({"eventId":"toPlugin","payload":{"t":"on","n":60,"v":0.8}})", true },
        { R"({"eventId":"toPlugin","payload":{"t":"bend","v":-1.5e-7}})", true },
        { R"({"eventId":"toPlugin","payload":{"t":"copy","text":"[[[ 1e99999999 \" ' 99999999999999999999"}})", true },
        { R"({"a":-0,"b":123456789012345,"c":1E+308})", true },
        { deepest, true },
        { "[41e4294967356]", false },
        { R"({"v":1e10000})", false },
        { R"({"v":1234567890123456})", false },
        { R"({"v":99999999999999999999.5})", false },
        { R"({"v":1.})", false },
        { R"({"v":-})", false },
        { R"({"v":'x'})", false },
        { R"({"v":"unterminated)", false },
        { deep, false },
    };

    // The JSON is streamed into the failure message, so a failing case shows which text it was.
    for (const auto& c : cases)
        EXPECT_EQ (isWithinJsonLimits (c.json), c.accepted) << c.json;
}
