#pragma once

// The six numbers of a partial row, as the table holds them and as
// PluckEngine::partial writes them.
namespace PartialRow
{
    enum Field : int
    {
        level1,      // dB, component 1 (the first polarisation)
        ringTime1,   // T60 in s (the table holds its logarithm)
        level2,      // dB, component 2 (the second polarisation)
        ringTime2,
        beat,      // Hz between the two components
        stretch,   // frequency over k + 1 times the fundamental
        count
    };

    // A level at or below this was not measured.
    constexpr double kUnmeasured = -130.0;
}
