#pragma once

#include <optional>
#include <string_view>

// A number written as plain decimal text ("-0.25", "440", "1.5e-3"), read without
// JUCE's number parsing, which overflows on long digit runs and huge exponents.
// Anything else, "nan" and "inf" included, is no number. A finite text whose value
// is out of double's range reads as infinite, so callers still check finiteness.
namespace DecimalText
{
    constexpr std::size_t kMaxChars = 64;   // far more than a double needs
    constexpr std::size_t kMaxExponentDigits = 4;

    std::optional<double> read (std::string_view text) noexcept;
}
