#include "engine/PartialLookup.h"
#include "engine/PartialRow.h"
#include "engine/PartialTable.h"
#include "engine/PluckEngine.h"

#include <cmath>

namespace
{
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
    if (i >= PartialRow::beat)
        return a[i];

    using namespace PartialRow;

    const bool has1 = a[level1] > kUnmeasured;
    const bool has2 = a[level2] > kUnmeasured;

    if (has1 || has2)
    {
        switch (i)
        {
            case level1: return has1 ? a[level1] : a[level2] - kMissingComponentDb;
            case level2: return has2 ? a[level2] : a[level1] - kMissingComponentDb;
            case ringTime1: return has1 ? a[ringTime1] : a[ringTime2];
            default: return has2 ? a[ringTime2] : a[ringTime1];
        }
    }

    const bool oh1 = other[level1] > kUnmeasured;
    const bool oh2 = other[level2] > kUnmeasured;

    if (! oh1 && ! oh2)
        return (i == level1 || i == level2) ? kSilentDb : kSilentT60;

    const double d = soft ? kSoftFromLoudDb : kLoudFromSoftDb;

    switch (i)
    {
        case level1: return (oh1 ? other[level1] : other[level2] - kMissingComponentDb) + d;
        case level2: return (oh2 ? other[level2] : other[level1] - kMissingComponentDb) + d;
        case ringTime1: return oh1 ? other[ringTime1] : other[ringTime2];
        default: return oh2 ? other[ringTime2] : other[ringTime1];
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

        if (i == PartialRow::ringTime1 || i == PartialRow::ringTime2)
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

    for (int i = 0; i < PartialRow::count; ++i)
    {
        const double la = layer (j, k, i, w);
        const double lb = layer (j + 1, k, i, w);
        out[i] = la + (lb - la) * x;
    }

    out[PartialRow::ringTime1] = std::exp (out[PartialRow::ringTime1]);
    out[PartialRow::ringTime2] = std::exp (out[PartialRow::ringTime2]);
}
