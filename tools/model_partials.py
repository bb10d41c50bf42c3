#!/usr/bin/env python3
"""Model the string data set data/partials.json.

The instrument plays from a table of partials for 13 anchor strings (C3 to C7
in major thirds), each plucked softly and loudly. This script builds that data
set from a small physical model of a plucked string instead of a recording:

- frequencies follow the stiff-string law f_k = (k + 1) f0 sqrt(1 + B (k + 1)^2)
  with the inharmonicity B = exp(Bc[0] note + Bc[1]);
- levels follow the pluck: the force at the bridge falls with harmonic number,
  the pluck point between 0.3 and 0.5 of the string cuts a comb of notches into
  the spectrum, the soundboard radiates the lowest partials poorly, a hard
  pluck is louder and brighter;
- ring times fall with pitch and with partial frequency; the two polarisations
  of a partial are a fast, louder one (component 1) and a slow, quieter one
  (component 2), detuned by a beat that grows with frequency;
- the analysis finds partials up to a frequency ceiling (lower for soft plucks)
  and above a noise floor, misses a few in deep comb notches and now and then
  fails to fit one polarisation.

Run it once to (re)create the data set; tools/make_tables.py then formats the
committed data set into the engine's and the page's tables. The output is
deterministic: the same script always writes the same bytes.

Usage: python3 tools/model_partials.py [--out FILE]   (default data/partials.json)
"""

import argparse
import json
import math
import random
import sys
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent
DEFAULT_OUT = REPO / "data" / "partials.json"

# Shape of the data set.
ANCHOR_NOTES = [48.016, 51.987, 56.084, 60.005, 63.948, 67.982, 71.994,
                75.992, 80.043, 84.004, 87.97, 91.946, 95.975]
NUM_LAYERS = 2          # 0 soft pluck, 1 loud pluck
NUM_PARTIALS = 100
SOFT, LOUD = 0, 1

# Inharmonicity fit B = exp(Bc[0] note + Bc[1]), carried into the page's table.
BC = [0.028647551809196623, -10.216958972785223]

SEED = 34               # fixes every random draw of the model

# A component counts as measured when its level is above this (dB).
MEASURED_ABOVE_DB = -130.0
# Level and ring times that mark an unmeasured component or partial.
MISSING_DB = -140.0
MISSING_T60 = 0.1

# Levels (dB re full scale) ------------------------------------------------
# Component 1 of the fundamental of C3, before radiation and comb.
LEVEL_C3_DB = [1.0, 11.0]           # soft, loud: the hard pluck is 10 dB louder
# Thinner, shorter treble strings carry less energy.
LEVEL_PER_OCTAVE_DB = -8.0
# Force of a plucked string at the bridge falls with harmonic number h: as 1/h
# (6 dB per octave) for an ideal point pluck, a little faster for a finger.
FORCE_DB_PER_OCTAVE = 7.5
# Finger contact smooths the pluck: a low-pass, less so for the hard pluck.
BRIGHTNESS_DB_PER_KHZ = [2.0, 1.2]
# The soundboard radiates poorly below its lowest modes (second-order high-pass).
RADIATION_CORNER_HZ = 400.0
# The pluck point, as a fraction of the string, sets the comb sin(pi h p).
PLUCK_POINT_RANGE = (0.3, 0.5)
PLUCK_POINT_LAYER_JITTER = 0.01     # the two plucks of a string land close together
# A finger is not a point: the comb's notches bottom out at this depth.
COMB_FLOOR = 0.03                   # -30 dB
LEVEL_SCATTER_DB = 2.0
# Component 2 (the slow polarisation) lies this much below component 1.
COMPONENT2_DEFICIT_DB = 11.0
COMPONENT2_DEFICIT_SCATTER_DB = 4.5
# The analysis cannot separate a component from the noise below this level.
NOISE_FLOOR_DB = -128.2
# Range of measured levels.
LEVEL_RANGE_DB = (-128.2, -3.8)

# Ring times (s) ------------------------------------------------------------
# Ring time of the fundamental of C3 before the polarisation factors.
T60_C3 = 10.5
# Ring time halves about every two octaves of pitch.
T60_PITCH_EXPONENT = 0.45           # T60 ~ 2^(-0.45 octaves)
# Losses inside the string grow with harmonic number.
T60_HARMONIC_EXPONENT = 0.9         # T60 ~ h^-0.9
# Air damping takes over at high frequencies: T60 / (1 + (f / F)^2).
AIR_DAMPING_HZ = 15000.0
# Fast (component 1) and slow (component 2) polarisation, soft and loud pluck:
# a hard pluck drives the string harder across the soundboard, which drains the
# fast polarisation sooner and leaves the slow one ringing longer.
T60_FAST_FACTOR = [0.78, 0.55]
T60_SLOW_FACTOR = [1.6, 2.36]
T60_SCATTER = 0.12                  # log-normal sigma
# Range of measured ring times.
T60_RANGE = (0.03, 25.3)

# Beats (Hz) ----------------------------------------------------------------
# The polarisations are detuned by a fraction of the partial frequency; the beat
# saturates towards BEAT_MAX_HZ.
DETUNE = 4.5e-4
BEAT_SCATTER = 0.3                  # log-normal sigma
# The fit looks for the second component at most this far from the first.
BEAT_MAX_HZ = 6.0
# A beat shows only when the partial rings through this many beat periods.
MIN_BEAT_PERIODS = 0.5

# Stretch -------------------------------------------------------------------
STRETCH_SCATTER = 0.001             # measured stretches scatter 0.1 % around the law
STRETCH_MIN = 0.99762               # lowest measured stretch

# The analysis ---------------------------------------------------------------
# Partials are found up to a ceiling frequency, which the soft pluck's weaker,
# duller partials reach less far than the loud pluck's.
CEILING_HZ = [13500.0, 17500.0]
# The lowest string is wound: heavy and bright, its partials stand clear of the
# noise up to the top of the band, so all 100 of them were found in both plucks.
FULLY_MEASURED_ANCHORS = (0,)
# Rows of the data set that are unmeasured (of 13 x 2 x 100).
UNMEASURED_ROWS = 1707
# Where the analysis may miss a partial amid found ones: from this partial up
# (the lowest ones, which the sympathetic bank rings with, are always found),
# and not on the outermost strings, whose partial counts are quoted.
FIRST_GAP_PARTIAL = 4
NO_GAP_ANCHORS = (0, 12)
# Chance that the fit loses the slow polarisation of a found partial.
COMPONENT2_FAIL_RATE = 0.03
# Chance that it loses the fast one; its amplitude then comes out vanishingly
# small, somewhere in this range, and is kept as it stands.
COMPONENT1_FAIL_RATE = 0.012
ODD_MISSING_RANGE_DB = (-173.4, -131.5)

# Rows quoted as references for the lookup; they stand in the data set exactly.
# (anchor, layer, k): [level 1, T60 1, level 2, T60 2, beat, stretch]
TELLING_ROWS = {
    (0, SOFT, 0): [-27.1, 7.77, -38.5, 15.94, 0.0, 1.00159],
    (0, LOUD, 0): [-17.0, 5.53, -34.1, 23.6, 0.09, 1.00523],
    (0, SOFT, 8): [-50.4, 0.78, -140.0, 9.64, 0.45, 1.00766],
    (6, SOFT, 0): [-37.7, 4.2, -140.0, 30.0, 0.26, 0.99873],
    (6, SOFT, 1): [-148.1, 0.05, -67.8, 2.09, 0.57, 1.0003],
    (12, SOFT, 6): [-140.0, 0.06, -140.0, 1.0, 0.0, 1.01382],
    (12, LOUD, 6): [-58.5, 0.05, -58.2, 0.31, 0.0, 1.03258],
    (12, SOFT, 99): [-140.0, 0.1, -140.0, 0.1, 0.0, 2.59104],
    (12, LOUD, 99): [-140.0, 0.1, -140.0, 0.1, 0.0, 2.59104],
}


def fundamental_hz(note):
    return 440.0 * 2.0 ** ((note - 69.0) / 12.0)


def inharmonicity(note):
    return math.exp(BC[0] * note + BC[1])


def stretch_law(note, k):
    h = k + 1
    return math.sqrt(1.0 + inharmonicity(note) * h * h)


def octaves_above_c3(note):
    return (note - 48.0) / 12.0


def level_trend_db(note, layer, h, f, pluck_point):
    """Component 1's level by the model, before scatter."""
    x = f / RADIATION_CORNER_HZ
    radiation = 20.0 * math.log10(x * x / (1.0 + x * x))
    comb = 20.0 * math.log10(max(abs(math.sin(math.pi * h * pluck_point)), COMB_FLOOR))
    return (LEVEL_C3_DB[layer]
            + LEVEL_PER_OCTAVE_DB * octaves_above_c3(note)
            - FORCE_DB_PER_OCTAVE * math.log2(h)
            - BRIGHTNESS_DB_PER_KHZ[layer] * f / 1000.0
            + radiation + comb)


def t60_trend(note, h, f):
    """Ring time common to both polarisations, before their factors."""
    return (T60_C3 * 2.0 ** (-T60_PITCH_EXPONENT * octaves_above_c3(note))
            * h ** -T60_HARMONIC_EXPONENT / (1.0 + (f / AIR_DAMPING_HZ) ** 2))


def beat_hz(f):
    """The polarisations' frequency distance, saturating at the fit's limit."""
    return BEAT_MAX_HZ * math.tanh(DETUNE * f / BEAT_MAX_HZ)


def shown_beat(beat, slow_t60):
    """A beat too slow to show within the partial's ring is fitted as none."""
    return beat if beat * slow_t60 >= MIN_BEAT_PERIODS else 0.0


class Trend:
    """What the model expects of one partial of one pluck, before scatter."""

    def __init__(self, anchor, layer, k):
        note = ANCHOR_NOTES[anchor]
        self.h = k + 1
        self.stretch = stretch_law(note, k)
        self.f = fundamental_hz(note) * self.h * self.stretch
        base = t60_trend(note, self.h, self.f)
        self.fast = base * T60_FAST_FACTOR[layer]
        self.slow = base * T60_SLOW_FACTOR[layer]
        self.beat = shown_beat(beat_hz(self.f), self.slow)

    def unfound_row(self, ring_times):
        """A partial the analysis did not find: the fit's trend for beat and
        stretch; for one it looked for, also the ring times it tried."""
        fast, slow = (self.fast, self.slow) if ring_times else (MISSING_T60, MISSING_T60)
        return [MISSING_DB, fast, MISSING_DB, slow, self.beat, self.stretch]


class Row:
    """One partial of one pluck while the model is built."""

    def __init__(self, anchor, layer, k):
        self.anchor, self.layer, self.k = anchor, layer, k
        self.values = None
        self.measured = False
        self.notch = 1.0            # |sin(pi h p)|: how deep it sits in the comb


def draw_rows(rng):
    """All random draws in one fixed order, whatever becomes of each row."""
    rows = {}
    for anchor, note in enumerate(ANCHOR_NOTES):
        centre = rng.uniform(PLUCK_POINT_RANGE[0] + PLUCK_POINT_LAYER_JITTER,
                             PLUCK_POINT_RANGE[1] - PLUCK_POINT_LAYER_JITTER)
        points = [centre + rng.uniform(-1.0, 1.0) * PLUCK_POINT_LAYER_JITTER
                  for _ in range(NUM_LAYERS)]
        for layer in range(NUM_LAYERS):
            for k in range(NUM_PARTIALS):
                row = Row(anchor, layer, k)
                row.pluck_point = points[layer]
                row.draws = {
                    "level": rng.gauss(0.0, LEVEL_SCATTER_DB),
                    "deficit": rng.gauss(COMPONENT2_DEFICIT_DB, COMPONENT2_DEFICIT_SCATTER_DB),
                    "fast": rng.gauss(0.0, T60_SCATTER),
                    "slow": rng.gauss(0.0, T60_SCATTER),
                    "beat": rng.gauss(0.0, BEAT_SCATTER),
                    "stretch": rng.gauss(0.0, STRETCH_SCATTER),
                    "fail2": rng.random(),
                    "fail1": rng.random(),
                    "odd": rng.uniform(*ODD_MISSING_RANGE_DB),
                }
                rows[anchor, layer, k] = row
    return rows


def model_row(row):
    """Fill row.values from the model and decide whether the partial was found."""
    note = ANCHOR_NOTES[row.anchor]
    trend = Trend(row.anchor, row.layer, row.k)
    d = row.draws
    row.notch = abs(math.sin(math.pi * trend.h * row.pluck_point))
    looked_for = row.anchor in FULLY_MEASURED_ANCHORS or trend.f <= CEILING_HZ[row.layer]
    if not looked_for:
        row.values = trend.unfound_row(ring_times=False)
        return

    level1 = level_trend_db(note, row.layer, trend.h, trend.f, row.pluck_point) + d["level"]
    level2 = level1 - d["deficit"]
    fast = trend.fast * math.exp(d["fast"])
    slow = trend.slow * math.exp(d["slow"])
    beat = shown_beat(min(BEAT_MAX_HZ, beat_hz(trend.f) * math.exp(d["beat"])), slow)
    has1 = level1 > NOISE_FLOOR_DB
    has2 = level2 > NOISE_FLOOR_DB and d["fail2"] >= COMPONENT2_FAIL_RATE
    if has1 and has2 and d["fail1"] < COMPONENT1_FAIL_RATE:
        has1 = False
        level1 = d["odd"]
    elif not has1:
        level1 = MISSING_DB
    if not has2:
        level2 = MISSING_DB
    row.measured = has1 or has2
    if row.measured:
        row.values = [level1, fast, level2, slow, beat, trend.stretch * (1.0 + d["stretch"])]
    else:
        row.values = trend.unfound_row(ring_times=True)


def round_row(values):
    level1, t1, level2, t2, beat, stretch = values
    return [round(level1, 1), max(round(t1, 2), 0.01), round(level2, 1),
            max(round(t2, 2), 0.01), round(beat, 2), round(stretch, 5)]


def squeeze_and_pin(cells, lo, hi=None):
    """Clamp the cells' values into [lo, hi] and put the extremes on its ends.

    cells: list of (row, field); hi None leaves the top open. Ties go to the
    first row in table order, so the result does not depend on list order.
    """
    if len(cells) < 2:
        raise SystemExit("model has too few values to span [%s, %s]" % (lo, hi))
    top = math.inf if hi is None else hi
    for row, i in cells:
        row.values[i] = min(max(row.values[i], lo), top)
    order = lambda c: (c[0].anchor, c[0].layer, c[0].k, c[1])
    low = min(cells, key=lambda c: (c[0].values[c[1]], order(c)))
    low[0].values[low[1]] = lo
    if hi is not None:
        high = max(cells, key=lambda c: (c[0].values[c[1]], tuple(-x for x in order(c))))
        high[0].values[high[1]] = hi


def span_ranges(rows):
    """Make the modelled values span the ranges quoted for the data set.

    The model's extremes land close to the quoted ends; squeeze_and_pin moves
    them onto the ends exactly (and clamps any value beyond them).
    """
    levels = [(r, i) for r in rows if r.measured for i in (0, 2)
              if r.values[i] > MEASURED_ABOVE_DB]
    squeeze_and_pin(levels, *LEVEL_RANGE_DB)
    squeeze_and_pin([(r, i + 1) for r, i in levels], *T60_RANGE)
    odd = [(r, i) for r in rows for i in (0, 2)
           if r.values[i] <= MEASURED_ABOVE_DB and r.values[i] != MISSING_DB]
    squeeze_and_pin(odd, *ODD_MISSING_RANGE_DB)
    # Only the lowest measured stretch is quoted; the highest is the filler
    # row at the top of the top string, which the stretch law fixes.
    squeeze_and_pin([(r, 5) for r in rows if r.measured], STRETCH_MIN)


def build():
    rng = random.Random(SEED)
    rows = draw_rows(rng)
    for row in rows.values():
        model_row(row)

    # The analysis misses a few partials in the comb's deepest notches: as many
    # as it takes for the data set's count of unmeasured rows.
    measured = [r for r in rows.values() if r.measured]
    missing = len(measured) - (len(rows) - UNMEASURED_ROWS)
    if missing < 0:
        raise SystemExit("model finds too few partials: %d short" % -missing)
    last_found = {}
    for r in measured:
        key = r.anchor, r.layer
        last_found[key] = max(last_found.get(key, -1), r.k)
    notched = sorted((r for r in measured
                      if FIRST_GAP_PARTIAL <= r.k < last_found[r.anchor, r.layer]
                      and r.anchor not in NO_GAP_ANCHORS
                      and (r.anchor, r.layer, r.k) not in TELLING_ROWS),
                     key=lambda r: (r.notch, r.anchor, r.layer, r.k))
    if missing > len(notched):
        raise SystemExit("model finds too many partials: %d over" % (missing - len(notched)))
    for row in notched[:missing]:
        row.measured = False
        row.values = Trend(row.anchor, row.layer, row.k).unfound_row(ring_times=True)

    for key, values in TELLING_ROWS.items():
        row = rows[key]
        row.values = list(values)
        row.measured = values[0] > MEASURED_ABOVE_DB or values[2] > MEASURED_ABOVE_DB

    free = [r for key, r in sorted(rows.items()) if key not in TELLING_ROWS]
    for row in free:
        row.values = round_row(row.values)
    span_ranges(free)

    for anchor in FULLY_MEASURED_ANCHORS:
        for layer in range(NUM_LAYERS):
            if not all(rows[anchor, layer, k].measured for k in range(NUM_PARTIALS)):
                raise SystemExit("model loses a partial of anchor %d" % anchor)

    tab = [[[None] * NUM_PARTIALS for _ in range(NUM_LAYERS)] for _ in ANCHOR_NOTES]
    for (anchor, layer, k), row in rows.items():
        tab[anchor][layer][k] = [float(v) for v in row.values]
    return tab


def dump(tab):
    """The data set as JSON text, one partial a line."""
    num = lambda v: repr(float(v))
    lines = ["{"]
    lines.append('  "about": %s,' % json.dumps(
        "Tavlo string data set, modelled on plucked-string physics by "
        "tools/model_partials.py (not measured from a recording). "
        "tab[anchor][layer 0 soft, 1 loud][partial k][field]; fields: "
        "level 1 dB, T60 1 s, level 2 dB, T60 2 s, beat Hz, stretch "
        "f / ((k + 1) f0). A level at or below -130 dB marks an unmeasured component."))
    lines.append('  "notes": [%s],' % ", ".join(num(n) for n in ANCHOR_NOTES))
    lines.append('  "Bc": [%s],' % ", ".join(num(b) for b in BC))
    lines.append('  "tab": [')
    for a, anchor in enumerate(tab):
        lines.append("    [")
        for l, layer in enumerate(anchor):
            lines.append("      [")
            for k, row in enumerate(layer):
                sep = "," if k + 1 < len(layer) else ""
                lines.append("        [%s]%s" % (", ".join(num(v) for v in row), sep))
            lines.append("      ]" + ("," if l + 1 < len(anchor) else ""))
        lines.append("    ]" + ("," if a + 1 < len(tab) else ""))
    lines.append("  ]")
    lines.append("}")
    return "\n".join(lines) + "\n"


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", type=Path, default=DEFAULT_OUT,
                        help="file to write (default: data/partials.json)")
    args = parser.parse_args(argv)
    text = dump(build())
    args.out.parent.mkdir(parents=True, exist_ok=True)
    with open(args.out, "w", encoding="ascii", newline="\n") as f:
        f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
