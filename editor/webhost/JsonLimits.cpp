/*
 * Walks the text once, left to right, and keeps only a nesting depth. A string is skipped whole
 * from quote to quote, so brackets and digits inside it are never counted. A number is parsed in
 * place to check its digit counts. Anything else (whitespace, commas, colons, letters of literals)
 * is stepped over one byte at a time. The first breach returns false at once, with no further
 * scanning.
 */
#include "JsonLimits.h"

namespace webhost
{

    namespace
    {
        bool isDigit (char c) noexcept { return c >= '0' && c <= '9'; }

        // Leaves `pos` on the first non-digit and returns how many digits it passed.
        std::size_t digitRun (std::string_view text, std::size_t& pos) noexcept
        {
            const auto start = pos;
            while (pos < text.size() && isDigit (text[pos]))
                ++pos;
            return pos - start;
        }

        // A JSON number from pos (at '-' or a digit); moves pos past it.
        bool numberIsWithinLimits (std::string_view text, std::size_t& pos) noexcept
        {
            if (text[pos] == '-')
                ++pos;

            const auto integerDigits = digitRun (text, pos);

            // A bare "-" has no integer digits and fails; a 16-digit integer such as
            // 1234567890123456 fails, while one of 15 digits passes.
            if (integerDigits == 0 || integerDigits > kMaxJsonIntegerDigits)
                return false;

            if (pos < text.size() && text[pos] == '.')
            {
                ++pos;
                // "1." is refused; the fraction may have any number of digits, since it is not
                // limited.
                if (digitRun (text, pos) == 0)
                    return false;
            }

            if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E'))
            {
                ++pos;
                if (pos < text.size() && (text[pos] == '+' || text[pos] == '-'))
                    ++pos;

                const auto exponentDigits = digitRun (text, pos);

                // "1e9999" passes with 4 exponent digits; "1e10000" has 5 and is refused, as is
                // "1e" or "1e+".
                if (exponentDigits == 0 || exponentDigits > kMaxJsonExponentDigits)
                    return false;
            }

            return true;
        }

        // From the opening quote; moves pos past the closing one.
        bool skipString (std::string_view text, std::size_t& pos) noexcept
        {
            for (++pos; pos < text.size(); ++pos)
            {
                // Steps over the escaped byte, so `\"` does not end the string.
                if (text[pos] == '\\')
                    ++pos;
                else if (text[pos] == '"')
                {
                    ++pos;
                    return true;
                }
            }

            // The text ran out before a closing quote.
            return false;
        }
    }

    bool isWithinJsonLimits (std::string_view json) noexcept
    {
        int depth = 0;

        for (std::size_t pos = 0; pos < json.size();)
        {
            const char c = json[pos];

            if (c == '"')
            {
                if (! skipString (json, pos))
                    return false;
            }
            else if (c == '-' || isDigit (c))
            {
                if (! numberIsWithinLimits (json, pos))
                    return false;
            }
            else if (c == '[' || c == '{')
            {
                // With the limit of 32, the 33rd unclosed `[` or `{` in a row is refused.
                if (++depth > kMaxJsonDepth)
                    return false;
                ++pos;
            }
            else if (c == ']' || c == '}')
            {
                --depth;
                ++pos;
            }
            else if (c == '\'')
            {
                // A single quote outside a string is refused outright, so such text never reaches
                // JUCE's parser.
                return false;   // JUCE would read a quoted string here, unchecked: not JSON anyway
            }
            else
            {
                ++pos;
            }
        }

        // Reaching the end without a breach accepts the text, whatever its depth there.
        return true;
    }

}   // namespace webhost
