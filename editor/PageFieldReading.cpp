#include "editor/PageFieldReading.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace
{
    constexpr int kIntMin = std::numeric_limits<int>::min();
    constexpr int kIntMax = std::numeric_limits<int>::max();

    // JUCE's reader makes a value infinite when its decimal exponent is above about 309
    // and 0 when it is below about -308, after adding one for every integer digit past
    // the 18 that it keeps. Any exponent beyond these bounds therefore reads as the
    // bound does, and the bound keeps JUCE's own exponent sum far inside an int.
    constexpr std::int64_t kExponentMargin = 400;
    constexpr std::int64_t kAccumulatorCap = std::int64_t { 1 } << 40;   // far above any bound

    bool isDigit (char c) noexcept { return c >= '0' && c <= '9'; }
    bool isSign (char c) noexcept { return c == '-' || c == '+'; }

    std::size_t digitRun (std::string_view text, std::size_t from) noexcept
    {
        auto end = from;
        while (end < text.size() && isDigit (text[end]))
            ++end;
        return end - from;
    }

    // The digits as a number, stopping at a cap instead of overflowing.
    std::int64_t cappedValue (std::string_view digits, std::int64_t cap) noexcept
    {
        std::int64_t value = 0;
        for (const char c : digits)
            value = std::min (value * 10 + (c - '0'), cap);
        return value;
    }

    double readWithJuce (const std::string& number) noexcept
    {
        juce::CharPointer_ASCII p (number.c_str());
        return juce::CharacterFunctions::readDoubleValue (p);
    }

    // What JUCE's reader takes from the front of the text (sign, digits, point, digits,
    // exponent), handed to it with the exponent held within the bounds above.
    double leadingNumber (const juce::String& text)
    {
        const std::string_view rest (text.getCharPointer().findEndOfWhitespace().getAddress());
        std::size_t pos = ! rest.empty() && isSign (rest[0]) ? 1 : 0;

        // "nan", "inf" or no number: JUCE looks at three characters at most.
        if (pos == rest.size() || ! (isDigit (rest[pos]) || rest[pos] == '.'))
            return readWithJuce (std::string (rest.substr (0, pos + 3)));

        const auto integerDigits = digitRun (rest, pos);
        pos += integerDigits;

        if (pos < rest.size() && rest[pos] == '.')
            pos += 1 + digitRun (rest, pos + 1);

        std::string number (rest.substr (0, pos));

        if (pos < rest.size() && (rest[pos] == 'e' || rest[pos] == 'E'))
        {
            auto digitsFrom = pos + 1;
            const bool negative = digitsFrom < rest.size() && rest[digitsFrom] == '-';

            if (digitsFrom < rest.size() && isSign (rest[digitsFrom]))
                ++digitsFrom;

            number.append (rest.substr (pos, digitsFrom - pos));

            if (const auto digits = digitRun (rest, digitsFrom); digits > 0)
            {
                const auto bound = negative ? (std::int64_t) integerDigits + kExponentMargin : kExponentMargin;
                number += std::to_string (std::min (cappedValue (rest.substr (digitsFrom, digits), kAccumulatorCap), bound));
            }
        }

        return readWithJuce (number);
    }

    // atoi's reading: ASCII whitespace, a sign, then digits; saturated.
    int leadingInteger (const juce::String& text)
    {
        const std::string_view bytes (text.toRawUTF8());
        std::size_t pos = 0;

        while (pos < bytes.size() && juce::CharacterFunctions::isWhitespace (bytes[pos]))
            ++pos;

        const bool negative = pos < bytes.size() && bytes[pos] == '-';

        if (pos < bytes.size() && isSign (bytes[pos]))
            ++pos;

        const auto magnitude = cappedValue (bytes.substr (pos, digitRun (bytes, pos)), (std::int64_t) kIntMax + 1);
        return (int) std::clamp (negative ? -magnitude : magnitude, (std::int64_t) kIntMin, (std::int64_t) kIntMax);
    }

    int saturated (double value) noexcept
    {
        if (std::isnan (value))
            return 0;

        // Both bounds are exact in a double; inside them the cast is defined.
        if (value >= (double) kIntMax + 1.0)
            return kIntMax;

        if (value <= (double) kIntMin - 1.0)
            return kIntMin;

        return (int) value;
    }
}

double PageFieldReading::toDouble (const juce::var& field)
{
    return field.isString() ? leadingNumber (field.toString()) : (double) field;
}

int PageFieldReading::toInt (const juce::var& field)
{
    if (field.isString())
        return leadingInteger (field.toString());

    if (field.isDouble())
        return saturated ((double) field);

    // A 64-bit integer narrows as JUCE narrows it, modulo 2^32: that conversion is defined.
    return (int) field;
}

bool PageFieldReading::toBool (const juce::var& field)
{
    if (! field.isString())
        return (bool) field;

    const auto text = field.toString();
    const auto trimmed = text.trim();
    return leadingInteger (text) != 0 || trimmed.equalsIgnoreCase ("true") || trimmed.equalsIgnoreCase ("yes");
}
