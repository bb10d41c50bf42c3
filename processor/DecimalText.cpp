/*
 * Turns plain decimal text into a double in two stages. First a scanner accepts only an optional
 * sign, digits with an optional fractional part, and an optional short exponent. Only text that
 * passes the scanner is copied into a terminated buffer and handed to JUCE's reader. This keeps
 * long digit runs and large exponents away from that reader.
 */
#include "processor/DecimalText.h"

#include <juce_core/juce_core.h>

namespace
{
    bool isDigit (char c) noexcept { return c >= '0' && c <= '9'; }

    // Counts the consecutive digits starting at from, and returns 0 when from is at or past the
    // end of the text.
    std::size_t digitRun (std::string_view text, std::size_t from) noexcept
    {
        auto end = from;
        while (end < text.size() && isDigit (text[end]))
            ++end;
        return end - from;
    }

    bool isPlainDecimal (std::string_view text) noexcept
    {
        if (text.empty() || text.size() > DecimalText::kMaxChars)
            return false;

        std::size_t pos = (text[0] == '-' || text[0] == '+') ? 1 : 0;
        const auto wholeDigits = digitRun (text, pos);
        pos += wholeDigits;
        std::size_t fractionDigits = 0;

        if (pos < text.size() && text[pos] == '.')
        {
            fractionDigits = digitRun (text, pos + 1);
            pos += 1 + fractionDigits;
        }

        // Rejects text with no digit on either side of the point, such as "-" or "+.", while "5."
        // and ".5" both pass.
        if (wholeDigits + fractionDigits == 0)
            return false;

        if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E'))
        {
            ++pos;
            if (pos < text.size() && (text[pos] == '-' || text[pos] == '+'))
                ++pos;

            const auto exponentDigits = digitRun (text, pos);
            // An 'e' must be followed by 1 to 4 digits after its optional sign, so "1e" and
            // "1e12345" are refused.
            if (exponentDigits == 0 || exponentDigits > DecimalText::kMaxExponentDigits)
                return false;
            pos += exponentDigits;
        }

        // Any trailing character fails here, as in "1.5x" or "1 ".
        return pos == text.size();
    }
}


std::optional<double> DecimalText::read (std::string_view text) noexcept
{
    if (! isPlainDecimal (text))
        return std::nullopt;

    // Checked above, so JUCE's reader sees only short digit runs and a small exponent;
    // it is locale-independent and gives the values that earlier versions restored.
    char buffer[kMaxChars + 1];
    // The size check in isPlainDecimal caps the text at kMaxChars, so the copy plus its terminator
    // always fits in the buffer.
    text.copy (buffer, text.size());
    buffer[text.size()] = 0;
    juce::CharPointer_ASCII p (buffer);
    return juce::CharacterFunctions::readDoubleValue (p);
}
