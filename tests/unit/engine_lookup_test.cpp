// The partial lookup: stored rows, the ends of the anchor range, interpolation in
// pitch and layer, rows filled from the other component or layer, and the level that
// marks an unmeasured component.
#include "engine/PartialLookup.h"
#include "engine/PartialTable.h"
#include "engine/PluckEngine.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
    // One lookup: a note, a layer weight w (0 soft, 1 loud, with values outside that range
    // extrapolating), a partial index k and the six fields expected back.
    struct LookupCase
    {
        const char* what;
        double note;
        double w;
        int k;
        double expected[6];
    };

    // Levels (fields 0 and 2) move linearly in w; for example, at w = 1.2, -17.0 + 1.2 × (-17.0 -
    // -27.1) = -14.98. Ring times (fields 1 and 3) move linearly in their logs. The noteon tests
    // read field 4 as the beat between the pair in hertz, and field 5 as the ratio that multiplies
    // (k + 1) f0.
    const LookupCase kLookupCases[] = {
        { "soft row of anchor 0 as stored", 48, 0.0, 0, { -27.1, 7.77, -38.5, 15.94, 0.0, 1.00159 } },
        { "loud row of anchor 0 as stored", 48, 1.0, 0, { -17.0, 5.53, -34.1, 23.6, 0.09, 1.00523 } },
        { "soft layer filled from the loud, 20 dB down", 96, 0.0, 6, { -78.5, 0.05, -78.2, 0.31, 0.0, 1.01382 } },
        { "the same partial, loud", 96, 1.0, 6, { -58.5, 0.05, -58.2, 0.31, 0.0, 1.03258 } },
        { "the same partial halfway", 96, 0.5, 6, { -68.5, 0.05, -68.2, 0.31, 0.0, 1.0232 } },
        { "unmeasured in both layers, soft", 96, 0.0, 99, { -140.0, 0.1, -140.0, 0.1, 0.0, 2.59104 } },
        { "unmeasured in both layers, loud", 96, 1.0, 99, { -140.0, 0.1, -140.0, 0.1, 0.0, 2.59104 } },
        { "unmeasured in both layers, extrapolated", 96, 1.2, 99, { -140.0, 0.1, -140.0, 0.1, 0.0, 2.59104 } },
        { "beyond the loud layer", 48, 1.2, 0, { -14.98, std::exp (std::log (7.77) + 1.2 * (std::log (5.53) - std::log (7.77))), -33.22, std::exp (std::log (15.94) + 1.2 * (std::log (23.6) - std::log (15.94))), 0.108, 1.005958 } },
        { "below the soft layer", 48, -0.3, 0, { -30.13, 8.6046, -38.5 - 0.3 * 4.4, std::exp (std::log (15.94) - 0.3 * (std::log (23.6) - std::log (15.94))), -0.027, 1.00159 - 0.3 * (1.00523 - 1.00159) } },
        { "component 2 missing: 10 dB below component 1 with its ring time", 48, 0.0, 8, { -50.4, 0.78, -60.4, 0.78, 0.45, 1.00766 } },
        { "component 1 missing: 10 dB below component 2 with its ring time", kAnchorNotes[6], 0.0, 1, { -77.8, 2.09, -67.8, 2.09, 0.57, 1.0003 } },
    };

    TEST (EngineLookup, GivesTheTelltaleRows)
    {
        for (const auto& c : kLookupCases)
        {
            double out[6];
            PluckEngine::partial (c.note, c.w, c.k, out);

            for (int i = 0; i < 6; ++i)
            {
                // Ring times are held to 1e-4 of their value; every other field is held to 1e-9
                // absolute.
                const double tolerance = (i == 1 || i == 3) ? 1e-4 * c.expected[i] : 1e-9;
                EXPECT_NEAR (out[i], c.expected[i], tolerance) << c.what << ", field " << i;
            }
        }
    }

    TEST (EngineLookup, TakesTheEndAnchorsAlone)
    {
        // Every note from 48 up to the first anchor must give exactly the first anchor's row, and
        // 96 and 120 must give the same row as each other, within a hair of the row at
        // kAnchorNotes[12].
        for (int k : { 0, 1, 5, 7, 30, 99 })
        {
            for (double w : { 0.0, 0.4, 1.0 })
            {
                double below[6], first[6], above[6], last[6], far[6];
                PluckEngine::partial (48.0, w, k, below);
                PluckEngine::partial (kAnchorNotes[0], w, k, first);
                PluckEngine::partial (96.0, w, k, above);
                PluckEngine::partial (kAnchorNotes[12], w, k, last);
                PluckEngine::partial (120.0, w, k, far);

                for (int i = 0; i < 6; ++i)
                {
                    EXPECT_EQ (below[i], first[i]) << "k " << k << " field " << i;
                    EXPECT_EQ (above[i], far[i]) << "k " << k << " field " << i;
                    EXPECT_NEAR (above[i], last[i], 1e-12 * (1.0 + std::abs (last[i]))) << "k " << k << " field " << i;
                }
            }
        }
    }

    TEST (EngineLookup, InterpolatesBetweenAnchorsLevelsLinearlyRingTimesInTheLog)
    {
        // This is 60's fraction of the way from anchor 2 to anchor 3, and it assumes 60 lies
        // between them.
        const double x = (60.0 - kAnchorNotes[2]) / (kAnchorNotes[3] - kAnchorNotes[2]);

        for (int k : { 0, 3, 20 })
        {
            for (double w : { 0.0, 0.7, 1.0 })
            {
                double a[6], b[6], mid[6];
                PluckEngine::partial (kAnchorNotes[2], w, k, a);
                PluckEngine::partial (kAnchorNotes[3], w, k, b);
                PluckEngine::partial (60.0, w, k, mid);

                for (int i : { 0, 2, 4, 5 })
                    EXPECT_NEAR (mid[i], a[i] + (b[i] - a[i]) * x, 1e-9) << "k " << k << " field " << i;

                for (int i : { 1, 3 })
                    EXPECT_NEAR (std::log (mid[i]), std::log (a[i]) + (std::log (b[i]) - std::log (a[i])) * x, 1e-9)
                        << "k " << k << " field " << i;
            }
        }
    }

    // Rows the table need not hold: the threshold itself, and fills from the other layer.
    struct RowCase
    {
        // One component fill: the row, the other layer's row, whether the row is the soft layer,
        // and the six fields expected.
        const char* what;
        double row[6];
        double other[6];
        bool soft;
        double expected[6];
    };

    // Component 2 stands in for a missing component 1 at 10 dB down: -50 - 10 = -60, with its ring
    // time of 2.0. A layer filled from the other is shifted by 20 dB or 6 dB, after that row's own
    // fills; for example, -130 - 10 + 6 = -64. Fields 4 and 5 always come from the row itself.
    const RowCase kRowCases[] = {
        { "-130 is unmeasured", { -130.0, 1.0, -50.0, 2.0, 0.3, 1.01 }, { -140, 0.1, -140, 0.1, 0, 1 }, true, { -60.0, 2.0, -50.0, 2.0, 0.3, 1.01 } },
        { "-129.9 is measured", { -129.9, 1.0, -50.0, 2.0, 0.3, 1.01 }, { -140, 0.1, -140, 0.1, 0, 1 }, true, { -129.9, 1.0, -50.0, 2.0, 0.3, 1.01 } },
        { "soft row from the loud one, 20 dB down", { -130.0, 9.0, -131.0, 9.0, 0.2, 1.02 }, { -129.9, 3.0, -130.0, 4.0, 1, 2 }, true, { -149.9, 3.0, -159.9, 3.0, 0.2, 1.02 } },
        { "loud row from the soft one, 6 dB up", { -140.0, 9.0, -140.0, 9.0, 0.2, 1.02 }, { -130.0, 3.0, -60.0, 4.0, 1, 2 }, false, { -64.0, 4.0, -54.0, 4.0, 0.2, 1.02 } },
        { "unmeasured in both layers", { -140.0, 9.0, -173.4, 9.0, 0.2, 1.02 }, { -130.0, 3.0, -130.0, 4.0, 1, 2 }, false, { -140.0, 0.1, -140.0, 0.1, 0.2, 1.02 } },
    };

    TEST (EngineLookup, FillsRowsAtTheMeasurementThreshold)
    {
        for (const auto& c : kRowCases)
            for (int i = 0; i < 6; ++i)
                EXPECT_DOUBLE_EQ (PartialLookup::comp (c.row, c.other, i, c.soft), c.expected[i]) << c.what << ", field " << i;
    }
}
