/*
 * The measured string table has gaps, and these functions fill them once, store the ring times as
 * logarithms and lay each field out as an array over the partials. At lookup, each pitch is placed
 * between two anchors, the soft and loud layers are blended at both anchors, and then the two
 * anchors are blended.
 */
#include "engine/PartialLookup.h"
#include "engine/ScalarMath.h"

namespace
{
    constexpr double kMissingComponentDb = 10.0;
    constexpr double kSoftFromLoudDb = -20.0;
    constexpr double kLoudFromSoftDb = 6.0;
    constexpr double kSilentDb = -140.0;
    constexpr double kSilentT60 = 0.1;
    constexpr int kLastAnchor = 12;
}

// Field i of row a, with the measurement's gaps filled from the row's other
// component or, failing that, from the same partial in the other layer.
double PartialLookup::comp (const double* a, const double* other, int i, bool soft)
{
    // Beat and stretch are returned unchanged.
    if (i >= PartialRow::beat)
        return a[i];

    using namespace PartialRow;

    const bool has1 = a[level1] > kUnmeasured;
    const bool has2 = a[level2] > kUnmeasured;

    if (has1 || has2)
    {
        switch (i)
        {
            // A missing component is taken from the other component, its level lowered by 10 dB.
            case level1: return has1 ? a[level1] : a[level2] - kMissingComponentDb;
            case level2: return has2 ? a[level2] : a[level1] - kMissingComponentDb;
            case ringTime1: return has1 ? a[ringTime1] : a[ringTime2];
            default: return has2 ? a[ringTime2] : a[ringTime1];
        }
    }

    const bool oh1 = other[level1] > kUnmeasured;
    const bool oh2 = other[level2] > kUnmeasured;

    // If neither layer was measured, the levels become -140 dB and the ring times 0.1 s.
    if (! oh1 && ! oh2)
        return (i == level1 || i == level2) ? kSilentDb : kSilentT60;

    // A soft row borrows the loud levels lowered by 20 dB; a loud row borrows the soft levels
    // raised by 6 dB. For example, a loud level2 of -50 alone gives a soft level1 of -80.
    const double d = soft ? kSoftFromLoudDb : kLoudFromSoftDb;

    switch (i)
    {
        case level1: return (oh1 ? other[level1] : other[level2] - kMissingComponentDb) + d;
        case level2: return (oh2 ? other[level2] : other[level1] - kMissingComponentDb) + d;
        case ringTime1: return oh1 ? other[ringTime1] : other[ringTime2];
        default: return oh2 ? other[ringTime2] : other[ringTime1];
    }
}

const PartialLookup::FilledTable& PartialLookup::filled()
{
    // Built once, as a function-local static. Layer 0 is passed to comp as the soft one, and
    // padding partials stay 0.
    static const FilledTable table = []
    {
        FilledTable t {};

        for (int anchor = 0; anchor < kNumAnchors; ++anchor)
        {
            for (int layer = 0; layer < kNumLayers; ++layer)
            {
                for (int k = 0; k < kNumPartials; ++k)
                {
                    const double* row = kPartialTable[anchor][layer][k];
                    const double* other = kPartialTable[anchor][1 - layer][k];

                    for (int i = 0; i < PartialRow::count; ++i)
                    {
                        const double v = comp (row, other, i, layer == 0);
                        const bool ringTime = i == PartialRow::ringTime1 || i == PartialRow::ringTime2;
                        t.v[anchor][layer][i][k] = ringTime ? ScalarMath::log (v) : v;
                    }
                }
            }
        }

        return t;
    }();

    return table;
}

void PartialLookup::anchorPair (double note, int& j, double& x)
{
    const double* n = kAnchorNotes;
    j = 0;
    x = 0.0;

    if (note <= n[0])
        return;

    if (note >= n[kLastAnchor])
    {
        j = kLastAnchor - 1;
        x = 1.0;
        return;
    }

    // This needs ascending anchors. A note equal to n[j + 1] stops the scan at j with x = 1.
    while (note > n[j + 1])
        ++j;

    x = (note - n[j]) / (n[j + 1] - n[j]);
}

// Layers blended at each anchor first, the anchors second; ring times in the logarithm.
void PluckEngine::partial (double note, double w, int k, double* out)
{
    int j = 0;
    double x = 0.0;
    PartialLookup::anchorPair (note, j, x);
    const auto& t = PartialLookup::filled().v;

    for (int i = 0; i < PartialRow::count; ++i)
    {
        const double sa = t[j][0][i][k];
        const double la = sa + (t[j][1][i][k] - sa) * w;
        const double sb = t[j + 1][0][i][k];
        const double lb = sb + (t[j + 1][1][i][k] - sb) * w;
        out[i] = la + (lb - la) * x;
    }

    // The ring times were blended as logarithms, so the blend is geometric: 2 s and 8 s at weight
    // 0.5 give 4 s.
    out[PartialRow::ringTime1] = ScalarMath::exp (out[PartialRow::ringTime1]);
    out[PartialRow::ringTime2] = ScalarMath::exp (out[PartialRow::ringTime2]);
}
