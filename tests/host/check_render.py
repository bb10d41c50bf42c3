#!/usr/bin/env python3
"""Checks WAV files rendered by Ardour from one note played through Tavlo.

Each FILE=TUNING pair names a render and the "Tuning A" (Hz) it was played with.
A render passes when it is silent before the note, sounds from the note on, and
its strongest spectral peak near the note sits at the note's equal-tempered pitch.
--same A B also requires two renders to hold the same samples, one allowed to
start up to MAX_SHIFT samples later than the other.

Python 3 standard library only.
"""

import argparse
import math
import sys
import wave

SAMPLE_RATE = 48000
CHANNELS = 2
# Nothing at all may come out before the note; the bound only leaves room for
# a host that dithers. Well above 24-bit and 16-bit steps, far below any note.
SILENCE_PEAK = 1.0e-4
# The limiter delays by 1.5 ms and Ardour's export adds a few more of its own
# (about 5.7 ms measured with Ardour 7.3, the same for Ardour's own synth).
ONSET_ALLOWANCE_S = 0.020
QUIET_MARGIN_S = 0.050
# A plucked note at velocity 100 peaks far above this (-40 dBFS).
SOUND_PEAK = 0.01
# Pitch is measured after the attack and before the note off.
SETTLE_S = 0.100
# The fundamental is searched from half to two and a half times the expected
# pitch, so octave errors and a dominant second partial both fail.
SEARCH_LOW, SEARCH_HIGH = 0.5, 2.5
COARSE_STEP_HZ = 2.0
FINE_STEP_HZ = 0.05
PITCH_TOLERANCE_HZ = 1.5
# Largest start difference between two renders compared sample for sample.
MAX_SHIFT = 64
# Decimation for the spectral search: a box of four keeps it fast in pure Python.
DECIMATE = 4


class CheckFailed(Exception):
    pass


def read_wav(path):
    with wave.open(path, "rb") as w:
        rate, channels, width = w.getframerate(), w.getnchannels(), w.getsampwidth()
        raw = w.readframes(w.getnframes())
    if rate != SAMPLE_RATE or channels != CHANNELS:
        raise CheckFailed(f"{path}: {rate} Hz, {channels} channels; expected {SAMPLE_RATE} Hz stereo")
    if width not in (2, 3, 4):
        raise CheckFailed(f"{path}: {8 * width}-bit samples are not handled")
    full_scale = float(1 << (8 * width - 1))
    values = [int.from_bytes(raw[i:i + width], "little", signed=True) / full_scale
              for i in range(0, len(raw), width)]
    return [values[c::channels] for c in range(channels)]


def peak(channels, start, end):
    return max((abs(x) for ch in channels for x in ch[start:end]), default=0.0)


def first_above(channels, threshold):
    hits = [next((i for i, x in enumerate(ch) if abs(x) >= threshold), None) for ch in channels]
    hits = [h for h in hits if h is not None]
    return min(hits) if hits else None


def goertzel_power(samples, rate, frequency):
    coefficient = 2.0 * math.cos(2.0 * math.pi * frequency / rate)
    s1 = s2 = 0.0
    for x in samples:
        s1, s2 = x + coefficient * s1 - s2, s1
    return s1 * s1 + s2 * s2 - coefficient * s1 * s2


def strongest_frequency(samples, rate, low, high):
    """Frequency of the largest Hann-windowed Goertzel power between low and high."""
    count = len(samples) // DECIMATE
    n = count - 1
    reduced = [sum(samples[i * DECIMATE:(i + 1) * DECIMATE]) / DECIMATE
               * (0.5 - 0.5 * math.cos(2.0 * math.pi * i / n)) for i in range(count)]
    reduced_rate = rate / DECIMATE

    def best(frequencies):
        return max((goertzel_power(reduced, reduced_rate, f), f) for f in frequencies)

    steps = int((high - low) / COARSE_STEP_HZ) + 1
    _, coarse = best(low + k * COARSE_STEP_HZ for k in range(steps))
    fine_steps = int(2 * COARSE_STEP_HZ / FINE_STEP_HZ) + 1
    power, frequency = best(coarse - COARSE_STEP_HZ + k * FINE_STEP_HZ for k in range(fine_steps))
    # The band's median power, to show how clearly the peak stands out.
    floor = sorted(goertzel_power(reduced, reduced_rate, low + k * (high - low) / 32) for k in range(33))[16]
    return frequency, 10.0 * math.log10(power / floor) if floor > 0 else float("inf")


def check_render(path, tuning, note, on_s, off_s, length_s):
    channels = read_wav(path)
    rate = SAMPLE_RATE
    if len(channels[0]) != round(length_s * rate):
        raise CheckFailed(f"{path}: {len(channels[0])} frames; expected {round(length_s * rate)}")
    note_at = round(on_s * rate)
    expected_hz = tuning * 2.0 ** ((note - 69) / 12.0)

    quiet_end = round((on_s - QUIET_MARGIN_S) * rate)
    before = peak(channels, 0, quiet_end)
    if before >= SILENCE_PEAK:
        raise CheckFailed(f"{path}: peak {before:.3g} before {quiet_end / rate:.3f} s; expected silence")

    onset = first_above(channels, SILENCE_PEAK)
    if onset is None:
        raise CheckFailed(f"{path}: silent throughout; the note did not sound")
    late_s = (onset - note_at) / rate
    if not 0.0 <= late_s <= ONSET_ALLOWANCE_S:
        raise CheckFailed(f"{path}: sound starts at {onset / rate:.4f} s; the note is at {on_s:.3f} s")

    loudest = peak(channels, onset, round(off_s * rate))
    if loudest < SOUND_PEAK:
        raise CheckFailed(f"{path}: note peaks at {loudest:.3g}, below {SOUND_PEAK}")

    start, end = round((on_s + SETTLE_S) * rate), round((off_s - SETTLE_S) * rate)
    mono = [0.5 * (l + r) for l, r in zip(channels[0][start:end], channels[1][start:end])]
    found_hz, clarity_db = strongest_frequency(mono, rate, SEARCH_LOW * expected_hz, SEARCH_HIGH * expected_hz)
    print(f"{path}: silent before the note (peak {before:.2g}), sound from {onset / rate:.4f} s "
          f"({late_s * 1000:.2f} ms after the note on), peak {loudest:.3f}, "
          f"pitch {found_hz:.2f} Hz ({clarity_db:.0f} dB over the band's median), expected {expected_hz:.2f} Hz")
    if abs(found_hz - expected_hz) > PITCH_TOLERANCE_HZ:
        raise CheckFailed(f"{path}: strongest peak at {found_hz:.2f} Hz, expected {expected_hz:.2f} Hz "
                          f"(\"Tuning A\" {tuning} Hz, note {note})")


def check_same(first, second):
    """The two renders hold the same samples, allowing one to start a little later.

    After loading a session Ardour 7.3 now and then plays the generator's note
    16 samples early (its own synth shows the same), so the whole render shifts.
    """
    a, b = read_wav(first), read_wav(second)
    onset_a, onset_b = first_above(a, SILENCE_PEAK), first_above(b, SILENCE_PEAK)
    if onset_a is None or onset_b is None:
        raise CheckFailed(f"{first} or {second} is silent")
    shift = onset_b - onset_a
    if abs(shift) > MAX_SHIFT:
        raise CheckFailed(f"{second} starts {shift} samples after {first}; at most {MAX_SHIFT} allowed")
    frames = len(a[0]) - abs(shift)
    start_a, start_b = max(0, -shift), max(0, shift)
    for channel, (x, y) in enumerate(zip(a, b)):
        if x[start_a:start_a + frames] != y[start_b:start_b + frames]:
            worst = max(abs(p - q) for p, q in zip(x[start_a:start_a + frames], y[start_b:start_b + frames]))
            raise CheckFailed(f"{first} and {second} differ in channel {channel} (by up to {worst:.3g}, "
                              f"aligned by {shift} samples); the restored session should render the same")
    print(f"{first} and {second} hold the same samples (the second shifted by {shift} samples)")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--note", type=int, required=True)
    parser.add_argument("--on", type=float, required=True, help="note on, seconds")
    parser.add_argument("--off", type=float, required=True, help="note off, seconds")
    parser.add_argument("--length", type=float, required=True, help="rendered length, seconds")
    parser.add_argument("--same", nargs=2, action="append", default=[], metavar=("A", "B"))
    parser.add_argument("renders", nargs="+", metavar="FILE=TUNING")
    args = parser.parse_args()

    failures = 0
    for item in args.renders:
        path, _, tuning = item.rpartition("=")
        try:
            check_render(path, float(tuning), args.note, args.on, args.off, args.length)
        except (CheckFailed, OSError, wave.Error, ValueError) as e:
            print(f"FAIL: {e}")
            failures += 1
    for first, second in args.same:
        try:
            check_same(first, second)
        except (CheckFailed, OSError) as e:
            print(f"FAIL: {e}")
            failures += 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
