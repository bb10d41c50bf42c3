#pragma once

// Checks on text that the page host sends, made on the raw bytes before any of it becomes
// a juce::String. The helper is another process: a broken or subverted one must not be
// able to reach this process's memory through JUCE's UTF-8 handling, which trusts what it
// is given (an overlong NUL, for one, passes its check and then cuts strings short).

#include <string_view>

namespace webhost
{

    // Every byte in 0x20..0x7e. Request paths arrive percent-encoded, so nothing else is ours.
    bool isPrintableAscii (std::string_view bytes) noexcept;

    // Well-formed UTF-8 in its shortest form: no overlong forms, no surrogates, nothing above
    // U+10FFFF, no cut-off sequence, and no NUL, which JSON text never holds unescaped.
    bool isStrictUtf8 (std::string_view bytes) noexcept;

}   // namespace webhost
