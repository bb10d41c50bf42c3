#pragma once

// A bounded check of JSON text from the page before JUCE's parser sees it. That parser
// recurses once per nesting level, and its number reading overflows on long digit runs
// and huge exponents; text that could reach either is refused whole. Everything that
// JSON.stringify produces from the page's messages passes.

#include <cstddef>
#include <string_view>

namespace webhost
{

    constexpr int kMaxJsonDepth = 32;
    constexpr std::size_t kMaxJsonIntegerDigits = 15;   // well inside a 64-bit integer
    constexpr std::size_t kMaxJsonExponentDigits = 4;

    bool isWithinJsonLimits (std::string_view json) noexcept;

}   // namespace webhost
