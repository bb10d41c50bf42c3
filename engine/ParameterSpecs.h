#pragma once

// The sixteen host parameters. A parameter's position here is its index everywhere:
// the engine's parameter block, the processor's per-parameter arrays, the host's
// parameter order and the page's "state" message. Plain C++: the engine reads it, and
// the processor builds its host parameters from it.
struct ParameterSpec
{
    const char* id;
    const char* name;
    double min;
    double max;
    double defaultValue;
};

namespace Param
{
    enum Index : int
    {
        bright,
        velCurve,
        decay,
        beat,
        settle,
        symp,
        width,
        damp,
        body,
        pluck,
        vary,
        pos,
        tuneA,
        vol,
        wet,
        size,
        count
    };
}

inline constexpr ParameterSpec kParameterSpecs[Param::count] = {
    { "bright", "Brightness", 0.0, 1.0, 0.5 },
    { "velCurve", "Velocity curve", 0.0, 1.0, 0.22 },
    { "decay", "Ring time", 0.25, 2.0, 1.0 },
    { "beat", "Beating", 0.0, 2.0, 1.0 },
    { "settle", "Pitch settling", 0.0, 2.0, 1.0 },
    { "symp", "Sympathetic strings", 0.0, 2.0, 0.0 },
    { "width", "Stereo width", 0.0, 1.0, 0.6 },
    { "damp", "Key up damps", 0.0, 1.0, 0.0 },
    { "body", "Soundboard knock", 0.0, 2.0, 1.0 },
    { "pluck", "Finger noise", 0.0, 1.0, 0.3 },
    { "vary", "Pluck variation", 0.0, 1.0, 1.0 },
    { "pos", "Pluck position", 0.0, 1.0, 0.0 },
    { "tuneA", "Tuning A", 415.0, 466.0, 440.0 },
    { "vol", "Volume", 0.0, 1.0, 0.7 },
    { "wet", "Room", 0.0, 1.0, 0.3 },
    { "size", "Room size", 0.0, 1.0, 0.4 },
};

// Into the parameter's range; NaN falls to the minimum, so a broken value from a host,
// the page or a state never reaches the sound.
inline double clampToSpec (double value, const ParameterSpec& spec)
{
    return value > spec.max ? spec.max : (value >= spec.min ? value : spec.min);
}

inline double clampToSpec (double value, int index)
{
    return clampToSpec (value, kParameterSpecs[index]);
}
