#pragma once

#include <juce_core/juce_core.h>

// A page message's fields read as JUCE's var conversions read them, without the
// undefined behaviour that those conversions have on text and numbers from outside:
// JUCE's reading of a string overflows a signed integer on a long exponent, and its
// casts of out-of-range doubles to int are undefined.
namespace PageFieldReading
{
    // var::toDouble. A string gives its leading number after JUCE's whitespace ("0.5x"
    // reads 0.5, "nan" and "inf" read as such), anything else in it 0. Callers check
    // that the result is finite.
    double toDouble (const juce::var& field);

    // var::toInt. A double is cut towards zero and saturated into the int range (NaN
    // reads 0); a string gives its leading integer as atoi reads it ("61.9" reads 61),
    // saturated where atoi would overflow; a 64-bit integer keeps its low 32 bits as
    // JUCE's narrowing does (4294967356 reads 60).
    int toInt (const juce::var& field);

    // var::toBool. A string is true when its leading integer is not 0, or when it is
    // "true" or "yes" in any case, around whitespace.
    bool toBool (const juce::var& field);
}
