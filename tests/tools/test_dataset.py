"""Figures of the string data set data/partials.json.

The data set is modelled, so these tests hold it to the figures the instrument
relies on: its shape, the reference rows, the counts and ranges, the physical
trends, and what the partial lookup and the sympathetic bank make of it (with a
port of the engine's lookup).
"""

import json
import math
import statistics
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
DATA = REPO / "data" / "partials.json"

SOFT, LOUD = 0, 1
MEASURED_ABOVE = -130.0
STANDARD_UNMEASURED = [-140.0, 0.1, -140.0, 0.1]

ANCHOR_NOTES = [48.016, 51.987, 56.084, 60.005, 63.948, 67.982, 71.994,
                75.992, 80.043, 84.004, 87.97, 91.946, 95.975]
BC = [0.028647551809196623, -10.216958972785223]


def load():
    with open(DATA, encoding="utf-8") as f:
        return json.load(f)


def has(row, component):
    return row[2 * component] > MEASURED_ABOVE


def measured(row):
    return has(row, 0) or has(row, 1)


def stronger_level(row):
    return max(row[0], row[2])


def fundamental_hz(note):
    return 440.0 * 2.0 ** ((note - 69.0) / 12.0)


def stretch_law(note, k):
    return math.sqrt(1.0 + math.exp(BC[0] * note + BC[1]) * (k + 1) ** 2)


def slope(xs, ys):
    mx, my = statistics.fmean(xs), statistics.fmean(ys)
    return (sum((x - mx) * (y - my) for x, y in zip(xs, ys))
            / sum((x - mx) ** 2 for x in xs))


def correlation(us, vs):
    mu, mv = statistics.fmean(us), statistics.fmean(vs)
    num = sum((u - mu) * (v - mv) for u, v in zip(us, vs))
    return num / math.sqrt(sum((u - mu) ** 2 for u in us) * sum((v - mv) ** 2 for v in vs))


class Lookup:
    """The engine's partial lookup, step for step, on the data set."""

    def __init__(self, notes, tab):
        self.notes, self.tab = notes, tab

    @staticmethod
    def comp(a, other, i, soft):
        if i >= 4:
            return a[i]
        has1, has2 = a[0] > -130, a[2] > -130
        if has1 or has2:
            return [a[0] if has1 else a[2] - 10, a[1] if has1 else a[3],
                    a[2] if has2 else a[0] - 10, a[3] if has2 else a[1]][i]
        oh1, oh2 = other[0] > -130, other[2] > -130
        if not oh1 and not oh2:
            return [-140.0, 0.1, -140.0, 0.1][i]
        d = -20.0 if soft else 6.0
        return [(other[0] if oh1 else other[2] - 10) + d, other[1] if oh1 else other[3],
                (other[2] if oh2 else other[0] - 10) + d, other[3] if oh2 else other[1]][i]

    def layer(self, anchor, k, i, w):
        s, l = self.tab[anchor][SOFT][k], self.tab[anchor][LOUD][k]
        vs, vl = self.comp(s, l, i, True), self.comp(l, s, i, False)
        if i in (1, 3):
            vs, vl = math.log(vs), math.log(vl)
        return vs + (vl - vs) * w

    def partial(self, note, w, k):
        n = self.notes
        if note <= n[0]:
            j, x = 0, 0.0
        elif note >= n[12]:
            j, x = 11, 1.0
        else:
            j = 0
            while note > n[j + 1]:
                j += 1
            x = (note - n[j]) / (n[j + 1] - n[j])
        out = []
        for i in range(6):
            la, lb = self.layer(j, k, i, w), self.layer(j + 1, k, i, w)
            out.append(la + (lb - la) * x)
        out[1], out[3] = math.exp(out[1]), math.exp(out[3])
        return out


def sympathetic_bank(lookup, sr, tune_a):
    """The resonators the bank builds: (note, k) for each, and the lowest level kept."""
    bank = []
    for n in range(48, 97):
        partials = 4 if n < 72 else 2
        f0 = tune_a * 2.0 ** ((n - 69) / 12.0)
        for k in range(partials):
            lv = lookup.partial(n, 1.0, k)
            f = f0 * (k + 1) * lv[5]
            lev = max(lv[0], lv[2])
            if f >= 0.45 * sr or lev < -110:
                continue
            bank.append((n, k))
    return bank


class DataSetCase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.data = load()
        cls.tab = cls.data["tab"]
        cls.rows = [(a, l, k, row) for a, anchor in enumerate(cls.tab)
                    for l, layer in enumerate(anchor) for k, row in enumerate(layer)]

    def measured_ks(self, anchor, layer):
        return [k for k, row in enumerate(self.tab[anchor][layer]) if measured(row)]


class ShapeTest(DataSetCase):
    def test_anchor_notes_and_fit(self):
        self.assertEqual(self.data["notes"], ANCHOR_NOTES)
        self.assertEqual(self.data["Bc"], BC)

    def test_table_is_13_by_2_by_100_by_6_numbers(self):
        self.assertEqual(len(self.tab), 13)
        for anchor in self.tab:
            self.assertEqual(len(anchor), 2)
            for layer in anchor:
                self.assertEqual(len(layer), 100)
                for row in layer:
                    self.assertEqual(len(row), 6)
                    for v in row:
                        self.assertIsInstance(v, float)
                        self.assertTrue(math.isfinite(v))

    def test_data_set_is_the_models_output(self):
        with tempfile.TemporaryDirectory() as tmp:
            out = Path(tmp) / "partials.json"
            subprocess.run([sys.executable, str(REPO / "tools" / "model_partials.py"),
                            "--out", str(out)], check=True)
            self.assertEqual(out.read_bytes(), DATA.read_bytes())


class TellingRowsTest(DataSetCase):
    CASES = [
        ((0, SOFT, 0), [-27.1, 7.77, -38.5, 15.94, 0.0, 1.00159]),
        ((0, LOUD, 0), [-17.0, 5.53, -34.1, 23.6, 0.09, 1.00523]),
        ((0, SOFT, 8), [-50.4, 0.78, -140.0, 9.64, 0.45, 1.00766]),
        ((6, SOFT, 0), [-37.7, 4.2, -140.0, 30.0, 0.26, 0.99873]),
        ((6, SOFT, 1), [-148.1, 0.05, -67.8, 2.09, 0.57, 1.0003]),
        ((12, SOFT, 6), [-140.0, 0.06, -140.0, 1.0, 0.0, 1.01382]),
        ((12, LOUD, 6), [-58.5, 0.05, -58.2, 0.31, 0.0, 1.03258]),
        ((12, SOFT, 99), [-140.0, 0.1, -140.0, 0.1, 0.0, 2.59104]),
        ((12, LOUD, 99), [-140.0, 0.1, -140.0, 0.1, 0.0, 2.59104]),
    ]

    def test_rows_stand_exactly(self):
        for (a, l, k), expected in self.CASES:
            with self.subTest(anchor=a, layer=l, k=k):
                self.assertEqual(self.tab[a][l][k], expected)


class CountsTest(DataSetCase):
    def test_1707_of_2600_rows_unmeasured(self):
        self.assertEqual(sum(1 for *_, row in self.rows if not measured(row)), 1707)

    def test_measured_partials_at_the_ends(self):
        for anchor, soft, loud in [(0, 100, 100), (12, 6, 8)]:
            with self.subTest(anchor=anchor):
                self.assertEqual(len(self.measured_ks(anchor, SOFT)), soft)
                self.assertEqual(len(self.measured_ks(anchor, LOUD)), loud)

    def test_count_falls_with_pitch(self):
        for layer in (SOFT, LOUD):
            counts = [len(self.measured_ks(a, layer)) for a in range(13)]
            with self.subTest(layer=layer, counts=counts):
                self.assertTrue(all(b < a for a, b in zip(counts, counts[1:])))
        for a in range(13):
            with self.subTest(anchor=a):
                self.assertGreaterEqual(len(self.measured_ks(a, LOUD)),
                                        len(self.measured_ks(a, SOFT)))

    def test_few_gaps_and_never_among_the_lowest_partials(self):
        gaps = []
        for a in range(13):
            for l in (SOFT, LOUD):
                ks = self.measured_ks(a, l)
                gaps += [(a, l, k) for k in range(ks[-1]) if k not in ks]
        self.assertGreater(len(gaps), 0)
        self.assertLessEqual(len(gaps), 20)
        for a, l, k in gaps:
            self.assertGreaterEqual(k, 4, (a, l, k))
        for a in range(13):
            for l in (SOFT, LOUD):
                for k in range(4 if a <= 6 else 2):
                    self.assertTrue(measured(self.tab[a][l][k]), (a, l, k))

    def test_filler_rows_beyond_the_last_measured_partial(self):
        for a in range(13):
            for l in (SOFT, LOUD):
                last = self.measured_ks(a, l)[-1]
                for k in range(last + 1, 100):
                    row = self.tab[a][l][k]
                    if (a, l, k) == (12, SOFT, 6):
                        continue
                    with self.subTest(anchor=a, layer=l, k=k):
                        self.assertEqual(row[:4], STANDARD_UNMEASURED)


class RangesTest(DataSetCase):
    def values(self, name):
        if name == "measured levels":
            return [row[i] for *_, row in self.rows for i in (0, 2) if row[i] > MEASURED_ABOVE]
        if name == "measured ring times":
            return [row[i + 1] for *_, row in self.rows for i in (0, 2) if row[i] > MEASURED_ABOVE]
        if name == "beats":
            return [row[4] for *_, row in self.rows]
        if name == "stretches":
            return [row[5] for *_, row in self.rows]
        if name == "unmeasured levels other than -140":
            return [row[i] for *_, row in self.rows for i in (0, 2)
                    if row[i] <= MEASURED_ABOVE and row[i] != -140.0]
        raise KeyError(name)

    CASES = [
        ("measured levels", -128.2, -3.8),
        ("measured ring times", 0.03, 25.3),
        ("beats", 0.0, 6.0),
        ("stretches", 0.99762, 2.59104),
        ("unmeasured levels other than -140", -173.4, -131.5),
    ]

    def test_values_span_their_range_exactly(self):
        for name, lo, hi in self.CASES:
            values = self.values(name)
            with self.subTest(name):
                self.assertEqual(min(values), lo)
                self.assertEqual(max(values), hi)

    def test_unmeasured_levels_are_mostly_minus_140(self):
        unmeasured = [row[i] for *_, row in self.rows for i in (0, 2) if row[i] <= MEASURED_ABOVE]
        others = self.values("unmeasured levels other than -140")
        self.assertGreaterEqual(len(others), 2)
        self.assertLessEqual(len(others), 20)
        self.assertGreater(len(unmeasured), 3000)

    def test_unmeasured_rows_mostly_standard(self):
        unmeasured = [row for *_, row in self.rows if not measured(row)]
        odd = [row for row in unmeasured if row[:4] != STANDARD_UNMEASURED]
        self.assertIn([-140.0, 0.06, -140.0, 1.0, 0.0, 1.01382], odd)
        self.assertLessEqual(len(odd), 30)

    def test_ring_times_positive_everywhere(self):
        for a, l, k, row in self.rows:
            self.assertGreater(row[1], 0.0, (a, l, k))
            self.assertGreater(row[3], 0.0, (a, l, k))


class PhysicsTest(DataSetCase):
    def test_unmeasured_stretch_follows_the_inharmonicity_fit(self):
        for a, l, k, row in self.rows:
            if measured(row) or (a, l, k) == (12, SOFT, 6):
                continue
            with self.subTest(anchor=a, layer=l, k=k):
                self.assertEqual(row[5], round(stretch_law(ANCHOR_NOTES[a], k), 5))

    def test_measured_stretch_scatters_slightly_around_the_fit(self):
        deviations = [abs(row[5] / stretch_law(ANCHOR_NOTES[a], k) - 1.0)
                      for a, l, k, row in self.rows if measured(row)]
        self.assertLess(max(deviations), 0.02)
        close = sum(1 for d in deviations if d < 0.005)
        self.assertGreater(close / len(deviations), 0.95)

    def test_measured_partials_end_near_the_frequency_ceiling(self):
        # soft plucks end near 13 kHz, loud ones near 17 kHz; the lowest string has all 100
        for layer, lo, hi in [(SOFT, 12500.0, 14000.0), (LOUD, 16000.0, 18000.0)]:
            for a in range(1, 13):
                last = self.measured_ks(a, layer)[-1]
                f_last = fundamental_hz(ANCHOR_NOTES[a]) * (last + 1) * self.tab[a][layer][last][5]
                f_next = fundamental_hz(ANCHOR_NOTES[a]) * (last + 2) * self.tab[a][layer][last + 1][5]
                with self.subTest(layer=layer, anchor=a):
                    self.assertGreaterEqual(f_last, lo)
                    self.assertLessEqual(f_last, hi)
                    self.assertGreater(f_next, hi - 1000.0)

    def test_levels_fall_with_harmonic_number(self):
        for a in range(13):
            for l in (SOFT, LOUD):
                ks = self.measured_ks(a, l)
                third = max(2, len(ks) // 3)
                first = statistics.fmean(stronger_level(self.tab[a][l][k]) for k in ks[:third])
                last = statistics.fmean(stronger_level(self.tab[a][l][k]) for k in ks[-third:])
                with self.subTest(anchor=a, layer=l):
                    self.assertGreater(first - last, 10.0)

    def test_levels_show_a_pluck_comb_between_03_and_05(self):
        # Remove the smooth fall with harmonic number and frequency, then find
        # the pluck point whose comb |sin(pi h p)| best matches what is left.
        points = [0.1 + 0.005 * i for i in range(81)]
        for a in range(13):
            f0 = fundamental_hz(ANCHOR_NOTES[a])
            for l in (SOFT, LOUD):
                ks = self.measured_ks(a, l)
                if len(ks) < 20:
                    continue
                hs = [k + 1 for k in ks]
                levels = [stronger_level(self.tab[a][l][k]) for k in ks]
                residual = detrend(levels, [[1.0, math.log2(h), h * f0 / 1000.0] for h in hs])
                best, point = max((correlation(residual, [
                    20.0 * math.log10(max(abs(math.sin(math.pi * h * p)), 0.03)) for h in hs]), p)
                    for p in points)
                with self.subTest(anchor=a, layer=l):
                    self.assertGreater(best, 0.4)
                    self.assertGreaterEqual(point, 0.3 - 1e-9)
                    self.assertLessEqual(point, 0.5 + 1e-9)

    def test_loud_layer_about_10_db_louder_and_brighter(self):
        low, rise = [], []
        for a in range(13):
            both = [k for k in range(100)
                    if measured(self.tab[a][SOFT][k]) and measured(self.tab[a][LOUD][k])]
            diff = [stronger_level(self.tab[a][LOUD][k]) - stronger_level(self.tab[a][SOFT][k])
                    for k in both]
            half = len(diff) // 2
            low.append(statistics.fmean(diff[:4]))
            rise.append(statistics.fmean(diff[half:]) - statistics.fmean(diff[:half]))
        self.assertGreater(statistics.fmean(low), 8.0)
        self.assertLess(statistics.fmean(low), 14.0)
        self.assertGreater(statistics.fmean(rise), 2.0)

    def test_fundamental_rings_longest_in_the_bass(self):
        for l in (SOFT, LOUD):
            rings = [max(row[i + 1] for i in (0, 2) if row[i] > MEASURED_ABOVE)
                     for row in (self.tab[a][l][0] for a in range(13))]
            with self.subTest(layer=l, rings=rings):
                # the longest ring is in the lowest octave, C3 to C4
                self.assertIn(rings.index(max(rings)), (0, 1, 2))
                self.assertLess(slope(ANCHOR_NOTES, [math.log(t) for t in rings]), 0.0)
                self.assertLess(rings[12], rings[0] / 2.0)

    def test_ring_times_fall_with_partial_frequency(self):
        for a in range(13):
            for l in (SOFT, LOUD):
                pairs = [(math.log(k + 1), math.log(self.tab[a][l][k][i + 1]))
                         for k in self.measured_ks(a, l) for i in (0, 2)
                         if self.tab[a][l][k][i] > MEASURED_ABOVE]
                with self.subTest(anchor=a, layer=l):
                    self.assertLess(slope(*zip(*pairs)), -0.3)

    def test_component_2_quieter_and_longer_ringing_as_a_rule(self):
        both = [row for *_, row in self.rows if has(row, 0) and has(row, 1)]
        quieter = sum(1 for row in both if row[2] < row[0]) / len(both)
        longer = sum(1 for row in both if row[3] > row[1]) / len(both)
        self.assertGreater(quieter, 0.9)
        self.assertLess(quieter, 1.0)
        self.assertGreater(longer, 0.9)

    def test_beats_grow_with_partial_number(self):
        for a in range(13):
            for l in (SOFT, LOUD):
                ks = self.measured_ks(a, l)
                if len(ks) < 9:
                    continue
                third = len(ks) // 3
                first = statistics.fmean(self.tab[a][l][k][4] for k in ks[:third])
                last = statistics.fmean(self.tab[a][l][k][4] for k in ks[-third:])
                with self.subTest(anchor=a, layer=l):
                    self.assertGreater(last, first + 0.5)


def detrend(ys, xs):
    """Residual of the least-squares fit of ys on the columns of xs."""
    n = len(xs[0])
    a = [[sum(r[i] * r[j] for r in xs) for j in range(n)] for i in range(n)]
    b = [sum(r[i] * y for r, y in zip(xs, ys)) for i in range(n)]
    for i in range(n):
        for j in range(i + 1, n):
            m = a[j][i] / a[i][i]
            a[j] = [u - m * v for u, v in zip(a[j], a[i])]
            b[j] -= m * b[i]
    coef = [0.0] * n
    for i in reversed(range(n)):
        coef[i] = (b[i] - sum(a[i][c] * coef[c] for c in range(i + 1, n))) / a[i][i]
    return [y - sum(c * x for c, x in zip(coef, r)) for r, y in zip(xs, ys)]


class LookupTest(DataSetCase):
    """What the lookup returns at its documented reference points."""

    CASES = [
        # note, w, k, expected, relative tolerance
        (48, 0.0, 0, [-27.1, 7.77, -38.5, 15.94, 0.0, 1.00159], 1e-12),
        (48, 1.0, 0, [-17.0, 5.53, -34.1, 23.6, 0.09, 1.00523], 1e-12),
        (96, 0.0, 6, [-78.5, 0.05, -78.2, 0.31, 0.0, 1.01382], 1e-12),
        (96, 1.0, 6, [-58.5, 0.05, -58.2, 0.31, 0.0, 1.03258], 1e-12),
        (96, 0.5, 6, [-68.5, 0.05, -68.2, 0.31, 0.0, 1.0232], 1e-12),
        (96, 0.0, 99, [-140.0, 0.1, -140.0, 0.1, 0.0, 2.59104], 1e-12),
        (96, 1.0, 99, [-140.0, 0.1, -140.0, 0.1, 0.0, 2.59104], 1e-12),
        (96, 1.2, 99, [-140.0, 0.1, -140.0, 0.1, 0.0, 2.59104], 1e-12),
        (96, -0.3, 99, [-140.0, 0.1, -140.0, 0.1, 0.0, 2.59104], 1e-12),
        (48, 1.2, 0, [-14.98, 5.1664, -33.22, 25.527, 0.108, 1.005958], 5e-5),
    ]

    def test_reference_points(self):
        lookup = Lookup(self.data["notes"], self.tab)
        for note, w, k, expected, tol in self.CASES:
            got = lookup.partial(note, w, k)
            with self.subTest(note=note, w=w, k=k, got=got):
                for g, e in zip(got, expected):
                    self.assertAlmostEqual(g, e, delta=tol * max(1.0, abs(e)))

    def test_extrapolation_below_the_soft_layer(self):
        got = Lookup(self.data["notes"], self.tab).partial(48, -0.3, 0)
        self.assertAlmostEqual(got[0], -30.13, delta=1e-9)
        self.assertAlmostEqual(got[1], 8.6046, delta=1e-4)


class SympatheticBankTest(DataSetCase):
    """The bank takes partials 0..3 below note 72 and 0..1 from 72 up, loud layer."""

    CASES = [
        # sample rate, tunings, resonators
        (44100, (415, 440, 466), 146),
        (48000, (415, 440, 466), 146),
        (96000, (415, 440, 466), 146),
        (8000, (415,), 144),
        (8000, (440,), 143),
        (8000, (466,), 142),
    ]

    def test_resonator_counts(self):
        lookup = Lookup(self.data["notes"], self.tab)
        for sr, tunings, expected in self.CASES:
            for tune_a in tunings:
                with self.subTest(sr=sr, tune_a=tune_a):
                    self.assertEqual(len(sympathetic_bank(lookup, sr, tune_a)), expected)

    def test_no_low_partial_below_minus_110_db(self):
        lookup = Lookup(self.data["notes"], self.tab)
        for n in range(48, 97):
            for k in range(4 if n < 72 else 2):
                lv = lookup.partial(n, 1.0, k)
                with self.subTest(note=n, k=k):
                    self.assertGreaterEqual(max(lv[0], lv[2]), -110.0)


if __name__ == "__main__":
    unittest.main()
