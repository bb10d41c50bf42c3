// Page message fields read as JUCE's var conversions read them, and saturated where
// those conversions would be undefined.
#include "editor/PageFieldReading.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace
{
    // The int bounds that out-of-range readings are expected to saturate to.
    constexpr int intMax = std::numeric_limits<int>::max();
    constexpr int intMin = std::numeric_limits<int>::min();
    constexpr double inf = std::numeric_limits<double>::infinity();

    // Builds the var from the bytes with an explicit length, so the multi-byte UTF-8 sequences in
    // the cases below reach the reader as decoded characters.
    juce::var text (const std::string& s) { return juce::String::fromUTF8 (s.data(), (int) s.size()); }
}

// Where JUCE's own reading is defined, ours gives exactly its result.
TEST (PageFieldReading, StringsReadAsJuceReadsThem)
{
    // These cover signs, leading whitespace, trailing junk, exponent forms, special words,
    // hex-like and multi-dot text, and values near the limits of double and int. Each byte escape
    // is split from the digit after it into a separate literal, because a hex escape would
    // otherwise swallow the following hex digit.
    const std::string texts[] = {
        "0.5",
        " 0.5x",
        "\t-2.5e3abc",
        "+7",
        "-",
        "",
        "abc",
        ".5",
        "-.5e1",
        "5.",
        "1e",
        "1e+",
        "1e-3",
        "nan",
        "-Inf",
        "infinity",
        "NaNx",
        "0x10",
        "1.2.3",
        "00012",
        "+-3",
        "e5",
        "0.000000000000000000000123",
        "1e308",
        "1e309",
        "1e-400",
        "0e999",
        "99 bottles",
        "\xc2\xa0"
        "5",
        "\xe2\x80\x83"
        "6",
        "  12  ",
        "true",
        " YES ",
        "false",
        "0",
        "-0",
        "2147483647",
        "-2147483648",
    };

    // Their leading integers do not fit an int, where atoi is undefined: only toDouble.
    const std::string longTexts[] = { "123456789012345678901234567890", "1" + std::string (400, '0') + "e-400" };

    // NaN never equals itself, so a NaN from JUCE only requires ours to be NaN as well. Otherwise
    // equality alone would let 0.0 match -0.0, so the sign bit is compared too: "-0" must give a
    // negative zero on both sides.
    auto expectSameDouble = [] (const juce::var& field)
    {
        const double ours = PageFieldReading::toDouble (field);
        const double juces = (double) field;

        if (std::isnan (juces))
        {
            EXPECT_TRUE (std::isnan (ours));
        }
        else
        {
            EXPECT_EQ (ours, juces);
            EXPECT_EQ (std::signbit (ours), std::signbit (juces));
        }
    };

    for (const auto& t : texts)
    {
        SCOPED_TRACE (testing::PrintToString (t));
        const auto field = text (t);
        expectSameDouble (field);
        // Every text here has a leading integer that fits an int, so toInt and toBool are compared
        // as well.
        EXPECT_EQ (PageFieldReading::toInt (field), (int) field);
        EXPECT_EQ (PageFieldReading::toBool (field), (bool) field);
    }

    for (const auto& t : longTexts)
    {
        SCOPED_TRACE (t);
        // The second text's digits alone overflow a double before the exponent brings them back.
        // Whatever JUCE makes of that, ours must give the same.
        expectSameDouble (text (t));
    }
}

TEST (PageFieldReading, OtherTypesReadAsJuceReadsThem)
{
    // The var takes a reference-counted hold on the object, so no delete follows.
    auto* object = new juce::DynamicObject();
    // One field of each kind: void, int, double, bool, int64, object and array. Each is compared
    // through all three conversions.
    const juce::var fields[] = { {}, 3, -4, 2.75, -2.75, true, false, (juce::int64) 1 << 20, juce::var (object), juce::Array<juce::var> { 1, 2 } };

    for (const auto& field : fields)
    {
        SCOPED_TRACE (field.toString());
        EXPECT_EQ (PageFieldReading::toDouble (field), (double) field);
        EXPECT_EQ (PageFieldReading::toInt (field), (int) field);
        EXPECT_EQ (PageFieldReading::toBool (field), (bool) field);
    }
}

// A 64-bit integer beyond int narrows modulo 2^32, as JUCE's own conversion does; a page
// that sends {"n":4294967356} plays note 60.
TEST (PageFieldReading, WideIntegersNarrowAsJuceNarrowsThem)
{
    struct Case
    {
        const char* name;
        juce::int64 value;
        int expected;
    };
    // Each result is the low 32 bits read as signed. For example, 4294967356 is 2^32 + 60, which
    // leaves 60. 2^31 leaves only the sign bit, giving intMin. -2^31 - 1 wraps up to intMax.
    const Case cases[] = {
        { "2^32 + 60", 4294967356LL, 60 },
        { "2^31", 2147483648LL, intMin },
        { "2^32 - 1", 4294967295LL, -1 },
        { "2^40", (juce::int64) 1 << 40, 0 },
        { "-2^40", -((juce::int64) 1 << 40), 0 },
        { "-2^31 - 1", -2147483649LL, intMax },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const juce::var field (c.value);
        // Confirms the value is held as a 64-bit integer. A double of the same size would saturate
        // instead, as 1e10 does in the next test.
        ASSERT_TRUE (field.isInt64());
        EXPECT_EQ (PageFieldReading::toInt (field), c.expected);
        EXPECT_EQ (PageFieldReading::toInt (field), (int) field);
    }

    // JSON parsing also keeps this number as a 64-bit integer, so the page's field wraps to 60
    // rather than saturating.
    const auto message = juce::JSON::parse (R"({"n":4294967356})");
    EXPECT_EQ (PageFieldReading::toInt (message["n"]), 60);
}

// Where JUCE's reading is undefined: long exponents, doubles beyond int, and digit runs
// beyond int in a string.
TEST (PageFieldReading, OutOfRangeReadingsSaturate)
{
    // A 1 followed by 400 zeros. Paired with a huge negative exponent, the mantissa's overflow
    // must not win: the result is still 0.
    const std::string longOne = "1" + std::string (400, '0');

    struct DoubleCase
    {
        std::string text;
        double expected;
    };
    // The exponent digits here go far beyond any int. The mantissa's sign must carry into -inf and
    // -0.0. The last case shows that leading zeros in an exponent do not count toward its size:
    // "1e+000…2" gives 100.
    const DoubleCase doubles[] = {
        { "1e4294967356", inf },
        { "-1e99999999999999999999", -inf },
        { "1e-4294967356", 0.0 },
        { "-2.5e-99999999999999999999", -0.0 },
        { longOne + "e-99999999999", 0.0 },
        { "1e+0000000000000000000000000000002", 100.0 },
    };

    for (const auto& c : doubles)
    {
        SCOPED_TRACE (c.text);
        const double v = PageFieldReading::toDouble (text (c.text));
        EXPECT_EQ (v, c.expected);
        // Needed for the -0.0 case, which compares equal to 0.0.
        EXPECT_EQ (std::signbit (v), std::signbit (c.expected));
    }

    struct IntCase
    {
        const char* name;   // JUCE's own text of a NaN is undefined
        juce::var field;
        int expected;
    };
    // Doubles beyond int clamp to the nearer bound, and a fraction just past a bound clamps too.
    // NaN reads as 0. Digit runs in text that do not fit an int clamp by their sign, even with
    // trailing junk after them.
    const IntCase ints[] = {
        { "1e10", 1e10, intMax },
        { "-1e10", -1e10, intMin },
        { "2147483647.9", 2147483647.9, intMax },
        { "-2147483648.9", -2147483648.9, intMin },
        { "inf", inf, intMax },
        { "-inf", -inf, intMin },
        { "NaN", std::numeric_limits<double>::quiet_NaN(), 0 },
        { "text 2147483648", text ("2147483648"), intMax },
        { "text -99999999999999999999999", text (" -99999999999999999999999"), intMin },
        { "text +4294967296x", text ("+4294967296x"), intMax },
    };

    for (const auto& c : ints)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (PageFieldReading::toInt (c.field), c.expected);
    }

    // A digit run beyond int is a number other than 0, whatever it wraps to.
    EXPECT_TRUE (PageFieldReading::toBool (text ("4294967296")));
    EXPECT_TRUE (PageFieldReading::toBool (text ("-99999999999999999999")));
    // A run made only of zeros is 0 however long it is, so it reads false.
    EXPECT_FALSE (PageFieldReading::toBool (text ("00000000000000000000000")));
}
