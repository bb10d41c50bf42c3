// The envelope base r^128 of every oscillator: within 1 ulp of the correctly rounded
// power (MPFR) over the pole radii the engine makes, and the same bits from the 2-, 4-
// and 8-lane builds as from the scalar one.
#include "engine_lanemath_batches.h"

#include <gtest/gtest.h>
#if TAVLO_HAS_MPFR
#include <mpfr.h>
#endif

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

using lanemathbatches::ordered;

namespace
{
    // Radii from 2^-7 to 1, densest near 1, where rings are long: evenly, at random,
    // and the last thousands of doubles below 1.
    std::vector<double> radii()
    {
        std::vector<double> r;
        // 2^19 steps give 2^19 + 1 evenly spaced radii with both ends included: i = 0 gives 2^-7,
        // and i = kSteps gives (1 - 2^-7) * 2^19 / 2^19 + 2^-7, which is exactly 1.
        constexpr int kSteps = 1 << 19;

        for (int i = 0; i <= kSteps; ++i)
            r.push_back (0x1p-7 + (1.0 - 0x1p-7) * i / kSteps);

        // A fixed seed gives the same random radii on every run, so the worstAt printed on failure
        // can be tested again.
        std::mt19937_64 random (1281);
        std::uniform_real_distribution<double> anywhere (0.3, 1.0);
        std::uniform_real_distribution<double> exponent (-40.0, 0.0);

        for (int i = 0; i < (1 << 19); ++i)
        {
            r.push_back (anywhere (random));
            // The exponent is uniform in [-40, 0), so the distance below 1 is spread evenly on a
            // log scale. About half of these radii lie within 2^-20 of 1, and none is above 1 -
            // 2^-40.
            r.push_back (1.0 - std::exp2 (exponent (random)));
        }

        double below = 1.0;

        // Each step takes the next double below the last one, so the 4000 largest doubles under 1,
        // spaced 2^-53 apart, are all covered.
        for (int k = 0; k < 4000; ++k)
            r.push_back (below = std::nextafter (below, 0.0));

        return r;
    }

#if TAVLO_HAS_MPFR
    TEST (EnginePow128, StaysWithinAnUlpOfTheCorrectlyRoundedPower)
    {
        mpfr_t exact;
        // At 53 bits of precision, mpfr_set_d is exact and a round-to-nearest power is the
        // correctly rounded double for normal results.
        mpfr_init2 (exact, 53);
        int64_t worst = 0;
        double worstAt = 0.0;
        int inexact = 0;
        const auto r = radii();

        for (const double x : r)
        {
            double got;
            LanePow128::power (got, x);
            mpfr_set_d (exact, x, MPFR_RNDN);
            mpfr_pow_ui (exact, exact, 128, MPFR_RNDN);
            // The difference of the two ordered values is the ulp count that the first expectation
            // allows at most 1 of.
            const int64_t ulps = std::llabs (ordered (got) - ordered (mpfr_get_d (exact, MPFR_RNDN)));
            // Any nonzero distance counts as not correctly rounded, even when it is within the
            // one-ulp bound.
            inexact += ulps != 0 ? 1 : 0;

            if (ulps > worst)
            {
                worst = ulps;
                worstAt = x;
            }
        }

        mpfr_clear (exact);
        // In all, 2^19 + 1 + 2 * 2^19 + 4000 = 1,576,865 radii are checked. Fewer than 10 of them
        // may miss the correctly rounded value.
        EXPECT_LE (worst, 1) << "at " << std::hexfloat << worstAt;
        EXPECT_LT (inexact, 10) << "of " << r.size() << " not correctly rounded";
    }
#endif

    TEST (EnginePow128, ExactWherePowersOfTwoAre)
    {
        // Each radius is a power of two, so r^128 is a power of two too and must come out exactly.
        // The smallest result, 2^-896, is still a normal double.
        for (const auto& [r, expected] : { std::pair { 1.0, 1.0 }, { 0.5, 0x1p-128 }, { 0.25, 0x1p-256 }, { 0x1p-7, 0x1p-896 } })
        {
            double got;
            LanePow128::power (got, r);
            EXPECT_EQ (got, expected) << r;
        }
    }

    TEST (EnginePow128, EveryLaneWidthGivesTheScalarBits)
    {
        auto r = radii();
        // Cutting the list to a multiple of 8 lets the 2-, 4- and 8-lane batches all finish on
        // whole vectors.
        r.resize (r.size() / 8 * 8);
        const int n = static_cast<int> (r.size());
        std::vector<double> scalar (r.size()), plain (r.size()), avx2 (r.size()), avx512 (r.size());

        for (size_t i = 0; i < r.size(); ++i)
            LanePow128::power (scalar[i], r[i]);

        lanemathbatches::plainBatch<lanemathbatches::Pow128> (r.data(), r.data(), plain.data(), n);
        // memcmp compares bytes, so the lanes must match the scalar results bit for bit, including
        // the sign of any zero.
        EXPECT_EQ (std::memcmp (plain.data(), scalar.data(), r.size() * sizeof (double)), 0);

        // __builtin_cpu_supports checks the running CPU. The wider batches are compared only where
        // they can execute, and elsewhere only the plain batch is checked.
        if (__builtin_cpu_supports ("avx2"))
        {
            lanemathbatches::avx2Batch<lanemathbatches::Pow128> (r.data(), r.data(), avx2.data(), n);
            EXPECT_EQ (std::memcmp (avx2.data(), scalar.data(), r.size() * sizeof (double)), 0);
        }

        if (__builtin_cpu_supports ("avx512f"))
        {
            lanemathbatches::avx512Batch<lanemathbatches::Pow128> (r.data(), r.data(), avx512.data(), n);
            EXPECT_EQ (std::memcmp (avx512.data(), scalar.data(), r.size() * sizeof (double)), 0);
        }
    }
}
