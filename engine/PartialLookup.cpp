#include "engine/PartialLookup.h"
#include "engine/PartialTable.h"
#include "engine/PluckEngine.h"

#include <cmath>

namespace
{
    constexpr double kUnmeasured = -130.0;     // a level at or below this was not measured
    constexpr double kMissingComponentDb = 10.0;
    constexpr double kSoftFromLoudDb = -20.0;
    constexpr double kLoudFromSoftDb = 6.0;
    constexpr double kSilentDb = -140.0;
    constexpr double kSilentT60 = 0.1;
    constexpr int kLastAnchor = 12;

    using Row = const double*;

    Row rowOf (int anchor, int layer, int k)
    {
        return kPartialTable[anchor][layer][k];
    }
}

// Field i of row a, with the measurement's gaps filled from the row's other
// component or, failing that, from the same partial in the other layer.
double PartialLookup::comp (const double* a, const double* other, int i, bool soft)
{
    if (i >= 4)
        return a[i];

    const bool has1 = a[0] > kUnmeasured;
    const bool has2 = a[2] > kUnmeasured;

    if (has1 || has2)
    {
        switch (i)
        {
            case 0:  return has1 ? a[0] : a[2] - kMissingComponentDb;
            case 2:  return has2 ? a[2] : a[0] - kMissingComponentDb;
            case 1:  return has1 ? a[1] : a[3];
            default: return has2 ? a[3] : a[1];
        }
    }

    const bool oh1 = other[0] > kUnmeasured;
    const bool oh2 = other[2] > kUnmeasured;

    if (! oh1 && ! oh2)
        return (i == 0 || i == 2) ? kSilentDb : kSilentT60;

    const double d = soft ? kSoftFromLoudDb : kLoudFromSoftDb;

    switch (i)
    {
        case 0:  return (oh1 ? other[0] : other[2] - kMissingComponentDb) + d;
        case 2:  return (oh2 ? other[2] : other[0] - kMissingComponentDb) + d;
        case 1:  return oh1 ? other[1] : other[3];
        default: return oh2 ? other[3] : other[1];
    }
}

namespace
{
    // One field of one anchor, the two layers blended by w; ring times in the logarithm.
    double layer (int anchor, int k, int i, double w)
    {
        Row s = rowOf (anchor, 0, k);
        Row l = rowOf (anchor, 1, k);
        double vs = PartialLookup::comp (s, l, i, true);
        double vl = PartialLookup::comp (l, s, i, false);

        if (i == 1 || i == 3)
        {
            vs = std::log (vs);
            vl = std::log (vl);
        }

        return vs + (vl - vs) * w;
    }
}

void PluckEngine::partial (double note, double w, int k, double* out)
{
    const double* n = kAnchorNotes;
    int j = 0;
    double x = 0.0;

    if (note <= n[0])
    {
        j = 0;
        x = 0.0;
    }
    else if (note >= n[kLastAnchor])
    {
        j = kLastAnchor - 1;
        x = 1.0;
    }
    else
    {
        while (note > n[j + 1])
            ++j;

        x = (note - n[j]) / (n[j + 1] - n[j]);
    }

    for (int i = 0; i < 6; ++i)
    {
        const double la = layer (j, k, i, w);
        const double lb = layer (j + 1, k, i, w);
        out[i] = la + (lb - la) * x;
    }

    out[1] = std::exp (out[1]);
    out[3] = std::exp (out[3]);
}
