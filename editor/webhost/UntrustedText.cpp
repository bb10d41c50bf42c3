/*
 * Byte-level checks on text that never allocate. isPrintableAscii tests every byte against
 * 0x20..0x7e. isStrictUtf8 walks one sequence at a time: the lead byte fixes the length and the
 * first payload bits, the continuation bytes are folded in six bits at a time, and the result is
 * range-checked. The first fault rejects the whole text; an empty view passes both checks.
 */
#include "UntrustedText.h"

#include <algorithm>
#include <cstdint>

namespace webhost
{

    namespace
    {
        constexpr unsigned char kFirstPrintable = 0x20;
        constexpr unsigned char kLastPrintable = 0x7e;

        // Continuation bytes have the form 10xxxxxx.
        bool isContinuation (unsigned char b) noexcept { return (b & 0xc0) == 0x80; }
    }

    bool isPrintableAscii (std::string_view bytes) noexcept
    {
        return std::all_of (bytes.begin(), bytes.end(), [] (char c)
                            {
        const auto b = (unsigned char) c;
        return b >= kFirstPrintable && b <= kLastPrintable; });
    }

    bool isStrictUtf8 (std::string_view bytes) noexcept
    {
        std::size_t i = 0;

        while (i < bytes.size())
        {
            const auto lead = (unsigned char) bytes[i];

            // A raw NUL is refused like any malformed byte.
            if (lead == 0)
                return false;

            if (lead < 0x80)
            {
                ++i;
                continue;
            }

            // The lead byte fixes the length and the smallest code point that length may carry.
            std::size_t length = 0;
            // Example: C0 80 decodes to 0, below 0x80, so the overlong two-byte NUL is rejected by
            // the range check.
            std::uint32_t codePoint = 0, smallest = 0;

            if ((lead & 0xe0) == 0xc0)
            {
                length = 2;
                codePoint = lead & 0x1fu;
                smallest = 0x80;
            }
            else if ((lead & 0xf0) == 0xe0)
            {
                length = 3;
                codePoint = lead & 0x0fu;
                smallest = 0x800;
            }
            else if ((lead & 0xf8) == 0xf0)
            {
                length = 4;
                codePoint = lead & 0x07u;
                smallest = 0x10000;
            }
            else
                return false;   // a stray continuation byte, or F8..FF

            // A sequence cut off by the end of the text fails here, before any continuation byte
            // is read.
            if (bytes.size() - i < length)
                return false;

            for (std::size_t k = 1; k < length; ++k)
            {
                const auto b = (unsigned char) bytes[i + k];

                if (! isContinuation (b))
                    return false;

                codePoint = (codePoint << 6) | (b & 0x3fu);
            }

            // F4 90 80 80 decodes to 0x110000, above the limit; ED A0 80 decodes to 0xD800, a
            // surrogate.
            if (codePoint < smallest || codePoint > 0x10ffff || (codePoint >= 0xd800 && codePoint <= 0xdfff))
                return false;

            i += length;
        }

        return true;
    }

}   // namespace webhost
