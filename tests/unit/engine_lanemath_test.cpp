// The engine's lane maths (exp, exp2, exp10, log, log10, pow, sin, cos): each within
// 1 ulp of the correctly rounded result (MPFR) over the arguments the engine passes
// and well beyond, swept densely, at random over every binade the domain has, and
// around the points where the reductions change interval; the values that must come
// out exact; and the same bits from the 2-, 4- and 8-lane builds as from the scalar one.
#include "engine_lanemath_batches.h"

#include <gtest/gtest.h>
#if TAVLO_HAS_MPFR
#include <mpfr.h>
#endif

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

using namespace lanemathbatches;

namespace
{
    // The engine's own value of pi, so the angles swept below are the ones the engine would form.
    constexpr double kPi = PluckEngine::kPi;
    constexpr double kInf = std::numeric_limits<double>::infinity();

    // Argument lists for one function, kept as two parallel vectors that every add extends
    // together, so x and y always have the same length; one-argument functions leave y at 0, which
    // their apply ignores.
    struct Arguments
    {
        std::vector<double> x, y;

        void add (double a, double b = 0.0)
        {
            x.push_back (a);
            y.push_back (b);
        }

        // Evenly over [from, to], inclusive.
        void sweep (double from, double to, int steps, double b = 0.0)
        {
            // Takes steps + 1 points, with i = 0 giving from and i = steps giving to; sweep(0, 2
            // pi, 1 << 19), for example, adds 524289 angles.
            for (int i = 0; i <= steps; ++i)
                add (from + (to - from) * i / steps, b);
        }

        // Magnitudes spread evenly over the binades from 2^lowest to 2^highest.
        void binades (std::mt19937_64& random, int lowest, int highest, int count, bool bothSigns)
        {
            // The exponent is uniform over [lowest, highest), so the magnitudes are log-uniform
            // and every binade gets about the same share; with bothSigns, every odd draw is
            // negated.
            std::uniform_real_distribution<double> exponent (lowest, highest);

            for (int i = 0; i < count; ++i)
            {
                const double a = std::exp2 (exponent (random));
                add (bothSigns && i % 2 == 1 ? -a : a);
            }
        }

        // The neighbours of a point, `count` doubles either side.
        void around (double centre, int count, double b = 0.0)
        {
            // Both walks start at the centre, so the first pass adds the centre twice; after that,
            // each pass adds one more neighbour on each side.
            double down = centre;
            double up = centre;

            for (int k = 0; k < count; ++k)
            {
                add (down, b);
                add (up, b);
                down = std::nextafter (down, -kInf);
                up = std::nextafter (up, kInf);
            }
        }
    };

    // The fixed seed makes the random part of every list the same on every run, so a failure
    // reproduces from its reported argument.
    Arguments expArguments()
    {
        Arguments a;
        std::mt19937_64 random (1);
        // This runs from below the log of the smallest subnormal (about -744.4) to past the log of
        // the largest double (about 709.8), so it covers underflow, the subnormal results and
        // overflow.
        a.sweep (-746.0, 710.0, 1 << 19);
        a.sweep (-50.0, 1.0, 1 << 18);   // radii, decays, the voice score
        a.binades (random, -1074, 3, 1 << 17, true);
        for (int k = -1080; k <= 1030; ++k)   // where k changes, and the subnormals
            a.around ((k + 0.5) * std::log (2.0), 8);
        // These are the three points where exp's result crosses into overflow, the subnormals and
        // underflow to zero.
        a.around (std::log (std::numeric_limits<double>::max()), 100);
        a.around (std::log (std::numeric_limits<double>::min()), 100);
        a.around (std::log (std::numeric_limits<double>::denorm_min()), 100);
        return a;
    }

    Arguments exp2Arguments()
    {
        Arguments a;
        std::mt19937_64 random (2);
        // The same span in base 2: from below -1074, where the results fall under the smallest
        // subnormal, to past 1024, where they overflow.
        a.sweep (-1080.0, 1025.0, 1 << 19);
        a.sweep (-8.0, 8.0, 1 << 18);   // notes and cents
        a.binades (random, -1074, 3, 1 << 16, true);
        for (int k = -1080; k <= 1025; ++k)
            a.around (k + 0.5, 4);
        return a;
    }

    Arguments exp10Arguments()
    {
        Arguments a;
        std::mt19937_64 random (3);
        a.sweep (-325.0, 309.0, 1 << 19);
        a.sweep (-8.0, 4.0, 1 << 18);   // decibels over 20
        a.binades (random, -1074, 3, 1 << 16, true);
        // The integer arguments, whose exact powers of ten the reduction has to land on, with 49
        // neighbours on each side.
        for (int k = -40; k <= 20; ++k)
            a.around (k, 50);
        return a;
    }

    Arguments logArguments()
    {
        Arguments a;
        std::mt19937_64 random (4);
        // 0x1p-10 is 1/1024, so the lowest argument is 2^-10.
        a.sweep (0x1p-10, 256.0, 1 << 19);   // ring times, levels
        a.binades (random, -1074, 1024, 1 << 19, false);
        for (int k = -1074; k < 1024; ++k)   // powers of two and the binades' split at sqrt 2
        {
            a.around (std::ldexp (1.0, k), 4);
            a.around (std::ldexp (std::sqrt (2.0), k), 4);
        }
        // The centres (j - 0.5)/128 run from 90.5/128, about 0.707, to 181.5/128, about 1.418,
        // which brackets the span from sqrt(2)/2 to sqrt(2).
        for (int j = 91; j <= 182; ++j)   // the edges of the table's intervals
            a.around ((j - 0.5) / 128.0, 50);
        // This is the densest cluster, with 19999 neighbours on each side of 1, where log crosses
        // zero and its result is at its smallest relative to the argument.
        a.around (1.0, 20000);
        return a;
    }

    Arguments powArguments()
    {
        Arguments a;
        std::mt19937_64 random (5);
        std::uniform_real_distribution<double> unit (0.0, 1.0);

        // Each pass adds eight pairs, so this loop gives 2^21 pairs before the fixed bases are
        // added.
        for (int i = 0; i < (1 << 18); ++i)
        {
            const double u = unit (random);
            const double v = unit (random);
            // With u in [0, 1), the base runs from 1 - 2^-0.7, about 0.384, up to within about
            // 2^-33.7 of 1.
            a.add (1.0 - std::exp2 (-0.7 - 33.0 * u), 128.0);       // r^128 of a pole radius
            a.add (1.0 - std::exp2 (-0.7 - 33.0 * v), 128.0 * u);   // and other powers of it
            a.add (std::exp2 (-8.0 * u), 64.0 * v);                 // an envelope step over a call
            a.add (std::exp2 (-163.0 * u), 32.0 * v);               // down to the quietest step, 1e-49
            a.add (0.01 + 0.99 * u, std::exp2 (2.0 * v - 1.0));     // the velocity curve
            a.add (std::exp2 (-13.3 * u), 1.5);                     // the settle depth, vc^1.5 down to 1e-4
            a.add (0.04 + 25.0 * u, v);                             // the comb
            const double x = std::exp2 (2000.0 * u - 1000.0);       // anywhere x^y is a normal double
            // y is chosen so that y ln x lies in [-700, 700], which keeps x^y = e^(y ln x) a
            // normal double; the x == 1 guard keeps the division away from log(1) = 0, and 1^y is
            // 1 whatever y is.
            a.add (x, (1400.0 * v - 700.0) / std::log (x == 1.0 ? 2.0 : x));
        }

        // Powers of fixed bases, 2 and 10 among them.
        for (const double x : { 0.5, 0.999, 1.0 - 0x1p-30, 1.0 + 0x1p-30, 2.0, 10.0 })
            for (int i = 0; i <= (1 << 12); ++i)
                a.add (x, -40.0 + 80.0 * i / (1 << 12));

        return a;
    }

    Arguments sineArguments()
    {
        Arguments a;
        std::mt19937_64 random (6);
        a.sweep (0.0, 2.0 * kPi, 1 << 19);   // oscillator angles, twice them
        a.sweep (0.0, 150.0, 1 << 18);       // the comb's pi k b
        a.sweep (-2048.0, 2048.0, 1 << 18);
        a.binades (random, -1074, 11, 1 << 16, true);
        // k pi / 2 reaches about ±2046.7 at k = ±1303, which matches the ±2048 sweep above.
        for (int k = -1303; k <= 1303; ++k)   // near zeros, extremes and quadrant changes
        {
            a.around (k * kPi / 2.0, 8);
            a.around ((k + 0.5) * kPi / 2.0, 2);
        }
        return a;
    }

    // One test parameter: the four builds of the same function, the generator of its arguments
    // and, when MPFR is present, its reference.
    struct Function
    {
        std::string name;
        Batch scalar, plain, avx2, avx512;
        Arguments (*arguments)();
#if TAVLO_HAS_MPFR
        // This has the two-argument shape of mpfr_pow; the one-argument references are adapted to
        // it by TAVLO_UNARY.
        int (*exact) (mpfr_t, const mpfr_t, const mpfr_t, mpfr_rnd_t);
#endif
    };

#if TAVLO_HAS_MPFR
// Wraps a one-argument MPFR function in a lambda of the two-argument shape that drops y; the
// lambda captures nothing, so it converts to the function pointer.
#define TAVLO_UNARY(f) [] (mpfr_t out, const mpfr_t x, const mpfr_t, mpfr_rnd_t rnd) { \
    return f (out, x, rnd);                                                            \
}
// Expands to ", e" only when MPFR is present, so the same parameter lists and initialisers compile
// with or without the exact field.
#define TAVLO_EXACT(e) , e
#else
#define TAVLO_EXACT(e)
#endif

    // Each call instantiates all four batch templates for F, which gives every build its own copy
    // of the lane code.
    template <typename F>
    Function functionOf (const char* name, Arguments (*arguments)() TAVLO_EXACT (int (*exact) (mpfr_t, const mpfr_t, const mpfr_t, mpfr_rnd_t)))
    {
        return { name, scalarBatch<F>, plainBatch<F>, avx2Batch<F>, avx512Batch<F>, arguments TAVLO_EXACT (exact) };
    }

    std::vector<Function> functions()
    {
        // log10 reuses log's arguments, and cos reuses sin's.
        return {
            functionOf<Exp> ("exp", expArguments TAVLO_EXACT (TAVLO_UNARY (mpfr_exp))),
            functionOf<Exp2> ("exp2", exp2Arguments TAVLO_EXACT (TAVLO_UNARY (mpfr_exp2))),
            functionOf<Exp10> ("exp10", exp10Arguments TAVLO_EXACT (TAVLO_UNARY (mpfr_exp10))),
            functionOf<Log> ("log", logArguments TAVLO_EXACT (TAVLO_UNARY (mpfr_log))),
            functionOf<Log10> ("log10", logArguments TAVLO_EXACT (TAVLO_UNARY (mpfr_log10))),
            functionOf<Pow> ("pow", powArguments TAVLO_EXACT (mpfr_pow)),
            functionOf<Sin> ("sin", sineArguments TAVLO_EXACT (TAVLO_UNARY (mpfr_sin))),
            functionOf<Cos> ("cos", sineArguments TAVLO_EXACT (TAVLO_UNARY (mpfr_cos))),
        };
    }

    // Empty fixture, needed only to give TEST_P its parameter type.
    class EngineLaneMath : public ::testing::TestWithParam<Function>
    {
    };

    // Found by googletest, so a parameter prints as its name rather than as raw bytes.
    void PrintTo (const Function& f, std::ostream* os)
    {
        *os << f.name;
    }

    // Names each instance after its function, for example Functions/EngineLaneMath.…/exp.
    std::string nameOf (const ::testing::TestParamInfo<Function>& info)
    {
        return info.param.name;
    }

#if TAVLO_HAS_MPFR
    // Held to MPFR at 128 bits, rounded once to the double (subnormals included).
    TEST_P (EngineLaneMath, StaysWithinAnUlpOfTheCorrectlyRoundedResult)
    {
        const Function& f = GetParam();
        const Arguments a = f.arguments();
        const int n = static_cast<int> (a.x.size());
        std::vector<double> got (a.x.size());
        // Only the scalar build is held to MPFR; the lane builds are tied to it bit for bit by the
        // test below.
        f.scalar (a.x.data(), a.y.data(), got.data(), n);

        mpfr_t x, y, exact;
        // At 128 bits every double converts exactly; the cast null pointer ends the variadic list
        // with the pointer type mpfr_inits2 reads.
        mpfr_inits2 (128, x, y, exact, static_cast<mpfr_ptr> (nullptr));
        int64_t worst = 0;
        int missed = 0;
        double worstX = 0.0, worstY = 0.0;

        for (int i = 0; i < n; ++i)
        {
            mpfr_set_d (x, a.x[i], MPFR_RNDN);
            mpfr_set_d (y, a.y[i], MPFR_RNDN);
            f.exact (exact, x, y, MPFR_RNDN);
            const double want = mpfr_get_d (exact, MPFR_RNDN);
            // Both sides NaN count as 0 ulps; ordered maps -0.0 and +0.0 both to 0, so a zero of
            // the wrong sign also counts as 0. For example, 1.0 against the next double up counts
            // 1.
            const int64_t ulps = std::isnan (want) && std::isnan (got[i]) ? 0 : std::llabs (ordered (got[i]) - ordered (want));

            // This counts every result that is not correctly rounded, including those only 1 ulp
            // off; it is recorded, not asserted.
            missed += ulps != 0;

            // The comparison is strict, so among equal worst errors the first argument is the one
            // reported.
            if (ulps > worst)
            {
                worst = ulps;
                worstX = a.x[i];
                worstY = a.y[i];
            }
        }

        mpfr_clears (x, y, exact, static_cast<mpfr_ptr> (nullptr));
        RecordProperty ("worstUlps", std::to_string (worst));
        RecordProperty ("notCorrectlyRounded", std::to_string (missed) + " of " + std::to_string (n));
        // Hex floats print the failing arguments exactly, so they can be fed back in unchanged.
        EXPECT_LE (worst, 1) << f.name << " at " << std::hexfloat << worstX << ", " << worstY;
    }
#endif

    TEST_P (EngineLaneMath, EveryLaneWidthGivesTheScalarBits)
    {
        const Function& f = GetParam();
        Arguments a = f.arguments();
        // applyTo handles only whole groups of lanes and never writes the tail; trimming to a
        // multiple of 8, the widest build, makes every build write every element. For example,
        // 1000003 arguments become 1000000.
        a.x.resize (a.x.size() / 8 * 8);
        a.y.resize (a.x.size());
        const int n = static_cast<int> (a.x.size());
        std::vector<double> scalar (a.x.size());
        f.scalar (a.x.data(), a.y.data(), scalar.data(), n);

        struct Build
        {
            PluckEngine::Kernels kernels;
            Batch batch;
        };

        for (const auto& b : { Build { PluckEngine::Kernels::plain, f.plain }, Build { PluckEngine::Kernels::avx2, f.avx2 },
                               Build { PluckEngine::Kernels::avx512, f.avx512 } })
        {
            // Builds for which runsKernels returns false are skipped and go unchecked.
            if (! PluckEngine::runsKernels (b.kernels))
                continue;

            std::vector<double> lanes (a.x.size());
            b.batch (a.x.data(), a.y.data(), lanes.data(), n);

            // Comparing ordered values makes NaNs with the same bits equal, which == would not;
            // ASSERT_EQ ends the whole test at the first mismatch.
            for (int i = 0; i < n; ++i)
                ASSERT_EQ (ordered (lanes[i]), ordered (scalar[i]))
                    << f.name << " build " << static_cast<int> (b.kernels) << " at " << std::hexfloat << a.x[i] << ", " << a.y[i];
        }
    }

    // One test instance for each entry of functions().
    INSTANTIATE_TEST_SUITE_P (Functions, EngineLaneMath, ::testing::ValuesIn (functions()), nameOf);

    // Arguments from exact operations only, and so the same on every platform.
    constexpr int kDigestPoints = 1 << 16;

    // A range for x and for y, the batch to run over them, and the digest it gave when recorded.
    struct Recorded
    {
        const char* name;
        Batch batch;
        double from, to, yFrom, yTo;
        uint64_t digest;
    };

    uint64_t digestOf (const Recorded& r)
    {
        std::vector<double> x (kDigestPoints), y (kDigestPoints), out (kDigestPoints);

        for (int i = 0; i < kDigestPoints; ++i)
        {
            // i runs to kDigestPoints - 1, so to itself is never reached; for exp2, the step is 16
            // / 2^16 = 2^-12.
            x[i] = r.from + (r.to - r.from) * i / kDigestPoints;
            // The multiplier is odd and kDigestPoints is a power of two, so i * 40503 mod
            // kDigestPoints visits each index once; y therefore takes the same evenly spaced
            // values as x, but in a scrambled order.
            y[i] = r.yFrom + (r.yTo - r.yFrom) * ((static_cast<int64_t> (i) * 40503) % kDigestPoints) / kDigestPoints;
        }

        r.batch (x.data(), y.data(), out.data(), kDigestPoints);
        uint64_t h = 14695981039346656037ull;   // FNV-1a over the results' bits

        for (const double v : out)
        {
            uint64_t bits;
            std::memcpy (&bits, &v, sizeof (bits));

            // The eight bytes of each result are folded in from the lowest byte to the highest.
            for (int b = 0; b < 64; b += 8)
                h = (h ^ ((bits >> b) & 0xff)) * 1099511628211ull;
        }

        return h;
    }

    // The results recorded on Linux, which the Windows build (under wine) must give too:
    // plain arithmetic, no C runtime in the way.
    TEST (EngineLaneMath, GivesTheRecordedBitsOnEveryPlatform)
    {
        // Only pow has a y range; the other functions read y as 0 and ignore it.
        const Recorded recorded[] = {
            { "exp", scalarBatch<Exp>, -800.0, 4.0, 0.0, 0.0, 0x6dd6e25e5b57f91full },
            { "exp2", scalarBatch<Exp2>, -8.0, 8.0, 0.0, 0.0, 0x6e773fb7f54bbdedull },
            { "exp10", scalarBatch<Exp10>, -8.0, 1.0, 0.0, 0.0, 0x85291c2f74884224ull },
            { "log", scalarBatch<Log>, 0x1p-10, 30.0, 0.0, 0.0, 0xf6a782e0401e8dc0ull },
            { "log10", scalarBatch<Log10>, 0.03, 1.0, 0.0, 0.0, 0x30eb34436950fd1bull },
            { "pow", scalarBatch<Pow>, 0.4, 1.0, 0.0, 128.0, 0x3f33a00524403310ull },
            { "sin", scalarBatch<Sin>, 0.0, 160.0, 0.0, 0.0, 0xc3d6fdcc38a40983ull },
            { "cos", scalarBatch<Cos>, 0.0, 160.0, 0.0, 0.0, 0xe63fcccce17300e5ull },
        };

        // On failure the digest is computed again for the message, so the value that came out can
        // be read off.
        for (const auto& r : recorded)
            EXPECT_EQ (digestOf (r), r.digest) << r.name << ": 0x" << std::hex << digestOf (r);
    }

    // Values the engine relies on exactly, and what the edges of each domain give.
    TEST (EngineLaneMath, ExactValuesAndTheEdgesOfTheDomains)
    {
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const double tiny = std::numeric_limits<double>::denorm_min();

        struct Case
        {
            const char* what;
            Batch f;
            double x, y, expected;
        };

        // The expected values use the language's ±0 and infinities; EXPECT_EQ treats 0.0 and -0.0
        // as equal, so the sign of a zero is not checked.
        const Case cases[] = {
            { "exp 0", scalarBatch<Exp>, 0.0, 0.0, 1.0 },
            { "exp -inf", scalarBatch<Exp>, -kInf, 0.0, 0.0 },
            { "exp far below", scalarBatch<Exp>, -1e300, 0.0, 0.0 },
            { "exp far above", scalarBatch<Exp>, 1e300, 0.0, kInf },
            { "exp +inf", scalarBatch<Exp>, kInf, 0.0, kInf },
            { "exp NaN", scalarBatch<Exp>, nan, 0.0, nan },
            { "exp2 NaN", scalarBatch<Exp2>, nan, 0.0, nan },
            { "exp10 NaN", scalarBatch<Exp10>, nan, 0.0, nan },
            { "exp of the smallest subnormal's log", scalarBatch<Exp>, -744.44007192138126, 0.0, tiny },
            { "exp2 10", scalarBatch<Exp2>, 10.0, 0.0, 1024.0 },
            { "exp2 -1074", scalarBatch<Exp2>, -1074.0, 0.0, tiny },
            { "exp2 -3", scalarBatch<Exp2>, -3.0, 0.0, 0.125 },
            { "exp10 0", scalarBatch<Exp10>, 0.0, 0.0, 1.0 },
            { "exp10 2", scalarBatch<Exp10>, 2.0, 0.0, 100.0 },
            { "exp10 -1", scalarBatch<Exp10>, -1.0, 0.0, 0.1 },
            { "log 1", scalarBatch<Log>, 1.0, 0.0, 0.0 },
            { "log 0", scalarBatch<Log>, 0.0, 0.0, -kInf },
            { "log +inf", scalarBatch<Log>, kInf, 0.0, kInf },
            { "log -1", scalarBatch<Log>, -1.0, 0.0, nan },
            { "log NaN", scalarBatch<Log>, nan, 0.0, nan },
            { "log10 1", scalarBatch<Log10>, 1.0, 0.0, 0.0 },
            { "log10 1000", scalarBatch<Log10>, 1000.0, 0.0, 3.0 },
            { "log10 0", scalarBatch<Log10>, 0.0, 0.0, -kInf },
            { "pow x^0", scalarBatch<Pow>, 0.3, 0.0, 1.0 },
            { "pow 1^y", scalarBatch<Pow>, 1.0, 123.5, 1.0 },
            { "pow 2^10", scalarBatch<Pow>, 2.0, 10.0, 1024.0 },
            { "pow 0^y", scalarBatch<Pow>, 0.0, 0.5, 0.0 },
            { "pow 0^0", scalarBatch<Pow>, 0.0, 0.0, 1.0 },
            { "pow 0^-y", scalarBatch<Pow>, 0.0, -1.0, kInf },
            { "pow -x", scalarBatch<Pow>, -2.0, 2.0, nan },
            { "pow x^NaN", scalarBatch<Pow>, 0.5, nan, nan },
            { "pow 0^NaN", scalarBatch<Pow>, 0.0, nan, nan },
            { "pow NaN^y", scalarBatch<Pow>, nan, 2.0, nan },
            { "pow of a radius to the 0th step", scalarBatch<Pow>, 0.99, 0.0, 1.0 },
            { "sin 0", scalarBatch<Sin>, 0.0, 0.0, 0.0 },
            { "cos 0", scalarBatch<Cos>, 0.0, 0.0, 1.0 },
            { "sin +inf", scalarBatch<Sin>, kInf, 0.0, nan },
            { "cos NaN", scalarBatch<Cos>, nan, 0.0, nan },
        };

        for (const auto& c : cases)
        {
            double got;
            // Each case runs through the batch with n = 1 and single doubles in place of the
            // arrays.
            c.f (&c.x, &c.y, &got, 1);

            // NaN never compares equal, so it is checked with isnan; any NaN is accepted.
            if (std::isnan (c.expected))
                EXPECT_TRUE (std::isnan (got)) << c.what << ": " << got;
            else
                EXPECT_EQ (got, c.expected) << c.what;
        }
    }
}
