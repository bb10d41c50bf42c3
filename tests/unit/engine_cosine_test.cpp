// The pitch settling's cosine: within 1 ulp of the correctly rounded cosine (MPFR)
// over every angle the engine passes, 0 to pi, swept densely and around the points
// where the reduction changes quadrant or the result is near 0 or 1; and the same
// bits from the 2-, 4- and 8-lane builds as from the scalar one.
#include "engine/Lanes.h"
#include "engine/LaneCosine.h"

#include <gtest/gtest.h>
#if TAVLO_HAS_MPFR
#include <mpfr.h>
#endif

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace
{
    constexpr double kPi = PluckEngine::kPi;

    // Doubles as integers in the order of their values, so that a difference counts ulps.
    int64_t ordered (double x)
    {
        int64_t i;
        std::memcpy (&i, &x, sizeof (i));
        return i < 0 ? INT64_MIN - i : i;
    }

    std::vector<double> sweepOfTheDomain()
    {
        std::vector<double> x;
        constexpr int kSteps = 1 << 20;

        for (int i = 0; i <= kSteps; ++i)
            x.push_back (kPi * i / kSteps);

        std::mt19937_64 random (20240611);
        std::uniform_real_distribution<double> anywhere (0.0, kPi);

        for (int i = 0; i < (1 << 19); ++i)
            x.push_back (anywhere (random));

        // Small angles over many binades, where cos x is 1 - x^2/2 to the last bits.
        for (int i = 0; i < 4000; ++i)
            x.push_back (std::ldexp (1.0 + anywhere (random) / kPi, -1 - i % 60));

        // Thousands of neighbours either side of the quadrant boundaries, of pi/2
        // (where the result nears 0), and of the ends.
        for (const double centre : { 0.0, kPi / 4, kPi / 2, 3 * kPi / 4, kPi })
        {
            double down = centre;
            double up = centre;

            for (int k = 0; k < 4000; ++k)
            {
                if (down > 0.0)
                    x.push_back (down);

                if (up <= kPi)
                    x.push_back (up);

                down = std::nextafter (down, -1.0);
                up = std::nextafter (up, 4.0);
            }
        }

        x.push_back (std::numeric_limits<double>::denorm_min());
        x.push_back (std::numeric_limits<double>::min());
        return x;
    }

    template <typename V>
    static inline __attribute__ ((always_inline)) void cosinesOf (const double* x, double* out, int n)
    {
        constexpr int width = sizeof (V) / sizeof (double);

        for (int i = 0; i + width <= n; i += width)
        {
            V a, c;
            loadLanes (a, x + i);
            LaneCosine::cosine (c, a);
            storeLanes (out + i, c);
        }
    }

    void cosinesPlain (const double* x, double* out, int n) { cosinesOf<Lanes2> (x, out, n); }
    __attribute__ ((target ("avx2"))) void cosinesAvx2 (const double* x, double* out, int n) { cosinesOf<Lanes4> (x, out, n); }
    __attribute__ ((target ("avx512f"))) void cosinesAvx512 (const double* x, double* out, int n) { cosinesOf<Lanes8> (x, out, n); }

#if TAVLO_HAS_MPFR
    TEST (EngineCosine, StaysWithinAnUlpOfTheCorrectlyRoundedCosine)
    {
        const auto x = sweepOfTheDomain();
        mpfr_t exact;
        mpfr_init2 (exact, 53);
        int64_t worst = 0;
        double worstAt = 0.0;

        for (const double a : x)
        {
            double got;
            LaneCosine::cosine (got, a);
            mpfr_set_d (exact, a, MPFR_RNDN);
            mpfr_cos (exact, exact, MPFR_RNDN);
            const int64_t ulps = std::llabs (ordered (got) - ordered (mpfr_get_d (exact, MPFR_RNDN)));

            if (ulps > worst)
            {
                worst = ulps;
                worstAt = a;
            }
        }

        mpfr_clear (exact);
        EXPECT_LE (worst, 1) << "at " << std::hexfloat << worstAt;

        double c;
        LaneCosine::cosine (c, 0.0);
        EXPECT_EQ (c, 1.0);
        LaneCosine::cosine (c, kPi);
        EXPECT_EQ (c, -1.0);
    }
#endif

    TEST (EngineCosine, EveryLaneWidthGivesTheScalarBits)
    {
        auto x = sweepOfTheDomain();
        x.resize (x.size() / 8 * 8);
        const int n = static_cast<int> (x.size());
        std::vector<double> scalar (x.size());

        for (size_t i = 0; i < x.size(); ++i)
            LaneCosine::cosine (scalar[i], x[i]);

        struct Build
        {
            PluckEngine::Kernels kernels;
            void (*cosines) (const double*, double*, int);
        };

        for (const auto& b : { Build { PluckEngine::Kernels::plain, cosinesPlain }, Build { PluckEngine::Kernels::avx2, cosinesAvx2 },
                               Build { PluckEngine::Kernels::avx512, cosinesAvx512 } })
        {
            if (! PluckEngine::runsKernels (b.kernels))
                continue;

            std::vector<double> lanes (x.size());
            b.cosines (x.data(), lanes.data(), n);

            for (size_t i = 0; i < x.size(); ++i)
                ASSERT_EQ (ordered (lanes[i]), ordered (scalar[i])) << "build " << static_cast<int> (b.kernels) << " at " << std::hexfloat << x[i];
        }
    }
}
