// Prints the constants of the engine's lane maths (engine/LaneExp.h, engine/LaneLog.h,
// engine/LaneSine.h) and the table of engine/LaneLogTable.h, computed with MPFR:
//
//   g++ -O2 -o /tmp/lanemath_coefficients tools/lanemath_coefficients.cpp -lmpfr -lgmp
//   /tmp/lanemath_coefficients constants       # the splits and the polynomial fits
//   /tmp/lanemath_coefficients table > engine/LaneLogTable.h
//
// The polynomials interpolate at Chebyshev nodes (near-minimax for these smooth
// functions), solved in 256-bit arithmetic and rounded to double; each fit's largest
// error over a dense grid, with the rounded coefficients, is printed beside it.
#include <mpfr.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

namespace
{
    constexpr mpfr_prec_t kPrecision = 256;

    struct Big
    {
        mpfr_t v;
        Big()
        {
            mpfr_init2 (v, kPrecision);
            mpfr_set_zero (v, 1);
        }
        Big (const Big& o)
        {
            mpfr_init2 (v, kPrecision);
            mpfr_set (v, o.v, MPFR_RNDN);
        }
        Big& operator= (const Big& o)
        {
            mpfr_set (v, o.v, MPFR_RNDN);
            return *this;
        }
        ~Big() { mpfr_clear (v); }
    };

    using Function = std::function<void (mpfr_t out, const mpfr_t x)>;

    // Monomial coefficients of the degree-n interpolant of g at the Chebyshev nodes of [a, b].
    std::vector<double> chebyshevFit (const Function& g, double a, double b, int n)
    {
        const int m = n + 1;
        std::vector<std::vector<Big>> rows (m, std::vector<Big> (m + 1));
        Big pi, t, x;
        mpfr_const_pi (pi.v, MPFR_RNDN);

        for (int i = 0; i < m; ++i)
        {
            // x = (a + b)/2 + (b - a)/2 cos ((2i + 1) pi / 2m)
            mpfr_mul_ui (t.v, pi.v, 2 * i + 1, MPFR_RNDN);
            mpfr_div_ui (t.v, t.v, 2 * m, MPFR_RNDN);
            mpfr_cos (t.v, t.v, MPFR_RNDN);
            mpfr_mul_d (t.v, t.v, (b - a) / 2, MPFR_RNDN);
            mpfr_add_d (x.v, t.v, (a + b) / 2, MPFR_RNDN);

            // The middle node of an odd count is 0 but for rounding: 0 exactly, where
            // the fitted functions take their limits.
            if (m % 2 == 1 && i == n / 2)
                mpfr_set_d (x.v, (a + b) / 2, MPFR_RNDN);

            Big power;
            mpfr_set_ui (power.v, 1, MPFR_RNDN);

            for (int j = 0; j < m; ++j)
            {
                rows[i][j] = power;
                mpfr_mul (power.v, power.v, x.v, MPFR_RNDN);
            }

            g (rows[i][m].v, x.v);
        }

        // Gaussian elimination with partial pivoting.
        for (int c = 0; c < m; ++c)
        {
            int pivot = c;

            for (int r = c + 1; r < m; ++r)
                if (mpfr_cmpabs (rows[r][c].v, rows[pivot][c].v) > 0)
                    pivot = r;

            std::swap (rows[c], rows[pivot]);

            for (int r = 0; r < m; ++r)
            {
                if (r == c)
                    continue;

                Big factor;
                mpfr_div (factor.v, rows[r][c].v, rows[c][c].v, MPFR_RNDN);

                for (int j = c; j <= m; ++j)
                {
                    mpfr_mul (t.v, factor.v, rows[c][j].v, MPFR_RNDN);
                    mpfr_sub (rows[r][j].v, rows[r][j].v, t.v, MPFR_RNDN);
                }
            }
        }

        std::vector<double> coefficients;

        for (int c = 0; c < m; ++c)
        {
            mpfr_div (t.v, rows[c][m].v, rows[c][c].v, MPFR_RNDN);
            coefficients.push_back (mpfr_get_d (t.v, MPFR_RNDN));
        }

        return coefficients;
    }

    // Largest |p(x) - g(x)| / |g(x)| over [a, b], p with the rounded coefficients.
    double relativeError (const Function& g, const std::vector<double>& p, double a, double b)
    {
        Big x, exact, sum, err;
        double worst = 0.0;
        constexpr int kPoints = 20000;

        for (int i = 0; i <= kPoints; ++i)
        {
            mpfr_set_d (x.v, a + (b - a) * i / kPoints, MPFR_RNDN);
            g (exact.v, x.v);
            mpfr_set_zero (sum.v, 1);

            for (size_t k = p.size(); k-- > 0;)
            {
                mpfr_mul (sum.v, sum.v, x.v, MPFR_RNDN);
                mpfr_add_d (sum.v, sum.v, p[k], MPFR_RNDN);
            }

            mpfr_sub (err.v, sum.v, exact.v, MPFR_RNDN);
            mpfr_div (err.v, err.v, exact.v, MPFR_RNDN);
            const double e = std::fabs (mpfr_get_d (err.v, MPFR_RNDN));
            worst = e > worst ? e : worst;
        }

        return worst;
    }

    void printFit (const char* name, const Function& g, double a, double b, int n)
    {
        const auto p = chebyshevFit (g, a, b, n);
        std::printf ("// %s on [%a, %a], degree %d, relative error %.3g\n", name, a, b, n, relativeError (g, p, a, b));

        for (size_t k = 0; k < p.size(); ++k)
            std::printf ("constexpr double k%s%zu = %a;\n", name, k, p[k]);
    }

    // hi rounded to `bits` significant bits, lo = the rest rounded to double.
    void printSplit (const char* name, const mpfr_t value, mpfr_prec_t bits)
    {
        mpfr_t hi, rest;
        mpfr_init2 (hi, bits);
        mpfr_init2 (rest, kPrecision);
        mpfr_set (hi, value, MPFR_RNDN);
        mpfr_sub (rest, value, hi, MPFR_RNDN);
        std::printf ("constexpr double k%sHi = %a;   // %d bits\n", name, mpfr_get_d (hi, MPFR_RNDN), static_cast<int> (bits));
        std::printf ("constexpr double k%sLo = %a;\n", name, mpfr_get_d (rest, MPFR_RNDN));
        mpfr_clear (hi);
        mpfr_clear (rest);
    }

    void printConstants()
    {
        Big v, w;
        mpfr_const_log2 (v.v, MPFR_RNDN);
        printSplit ("Ln2", v.v, 42);
        mpfr_ui_div (w.v, 1, v.v, MPFR_RNDN);
        std::printf ("constexpr double kInvLn2 = %a;\n", mpfr_get_d (w.v, MPFR_RNDN));
        printSplit ("Ln2Full", v.v, 53);

        mpfr_set_ui (v.v, 10, MPFR_RNDN);
        mpfr_log (v.v, v.v, MPFR_RNDN);
        printSplit ("Ln10", v.v, 53);
        mpfr_ui_div (w.v, 1, v.v, MPFR_RNDN);
        printSplit ("InvLn10", w.v, 53);

        // pi/2 in three parts: 42, 42 and 53 bits.
        mpfr_const_pi (v.v, MPFR_RNDN);
        mpfr_div_ui (v.v, v.v, 2, MPFR_RNDN);
        mpfr_t part;
        mpfr_init2 (part, 42);
        for (int i = 1; i <= 2; ++i)
        {
            mpfr_set (part, v.v, MPFR_RNDN);
            std::printf ("constexpr double kHalfPi%d = %a;\n", i, mpfr_get_d (part, MPFR_RNDN));
            mpfr_sub (v.v, v.v, part, MPFR_RNDN);
        }
        std::printf ("constexpr double kHalfPi3 = %a;\n", mpfr_get_d (v.v, MPFR_RNDN));
        mpfr_clear (part);
        mpfr_const_pi (v.v, MPFR_RNDN);
        mpfr_ui_div (w.v, 2, v.v, MPFR_RNDN);
        std::printf ("constexpr double kTwoOverPi = %a;\n", mpfr_get_d (w.v, MPFR_RNDN));

        // exp r = 1 + r + r^2 H (r) on |r| <= ln2/2 and a little more.
        printFit (
            "ExpH",
            [] (mpfr_t out, const mpfr_t r)
            {
            if (mpfr_zero_p (r))
                return (void) mpfr_set_d (out, 0.5, MPFR_RNDN);
            Big t;
            mpfr_expm1 (t.v, r, MPFR_RNDN);
            mpfr_sub (t.v, t.v, r, MPFR_RNDN);
            mpfr_sqr (out, r, MPFR_RNDN);
            mpfr_div (out, t.v, out, MPFR_RNDN);
            },
            -0.3467,
            0.3467,
            10);

        // log (1 + u) = u - u^2/2 + u^3 P (u) on |u| <= 2^-8 / (91/128) and a little more.
        printFit (
            "LogP",
            [] (mpfr_t out, const mpfr_t u)
            {
            if (mpfr_zero_p (u))
                return (void) mpfr_set_d (out, 1.0 / 3.0, MPFR_RNDN);
            Big t, s;
            mpfr_log1p (t.v, u, MPFR_RNDN);
            mpfr_sub (t.v, t.v, u, MPFR_RNDN);
            mpfr_sqr (s.v, u, MPFR_RNDN);
            mpfr_div_ui (s.v, s.v, 2, MPFR_RNDN);
            mpfr_add (t.v, t.v, s.v, MPFR_RNDN);
            mpfr_pow_ui (s.v, u, 3, MPFR_RNDN);
            mpfr_div (out, t.v, s.v, MPFR_RNDN);
            },
            -0.0056,
            0.0056,
            6);
    }

    // log (j/128) as a double-double and 128/j, for j = kLogTableFirst .. kLogTableLast.
    void printTable()
    {
        constexpr int kFirst = 91;
        constexpr int kLast = 181;
        std::printf ("#pragma once\n\n");
        std::printf ("// Written by tools/lanemath_coefficients.cpp (MPFR); do not edit.\n");
        std::printf ("// For F = j/128, j = %d .. %d (the mantissas sqrt(1/2) .. sqrt(2) round to these):\n", kFirst, kLast);
        std::printf ("// log F = kLogHi + kLogLo, and kInverse = 1/F rounded.\n");
        std::printf ("namespace LaneLogTable\n{\n");
        std::printf ("    constexpr int kFirst = %d;\n    constexpr int kSize = %d;\n\n", kFirst, kLast - kFirst + 1);

        const char* names[3] = { "kInverse", "kLogHi", "kLogLo" };

        for (int column = 0; column < 3; ++column)
        {
            std::printf ("    alignas (64) inline constexpr double %s[kSize] = {\n", names[column]);

            for (int j = kFirst; j <= kLast; ++j)
            {
                Big f, l;
                mpfr_set_ui (f.v, j, MPFR_RNDN);
                mpfr_div_ui (f.v, f.v, 128, MPFR_RNDN);
                mpfr_log (l.v, f.v, MPFR_RNDN);
                const double hi = mpfr_get_d (l.v, MPFR_RNDN);
                mpfr_sub_d (l.v, l.v, hi, MPFR_RNDN);
                const double values[3] = { 128.0 / j, hi, mpfr_get_d (l.v, MPFR_RNDN) };
                std::printf ("        %a,\n", values[column]);
            }

            std::printf ("    };\n%s", column < 2 ? "\n" : "");
        }

        std::printf ("}\n");
    }
}

int main (int argc, char** argv)
{
    if (argc == 2 && std::strcmp (argv[1], "constants") == 0)
        printConstants();
    else if (argc == 2 && std::strcmp (argv[1], "table") == 0)
        printTable();
    else
    {
        std::fprintf (stderr, "usage: %s constants|table\n", argv[0]);
        return 1;
    }

    return 0;
}
