"""The render checker must fail on the faults it exists to catch; synthetic WAV files."""

import math
import os
import sys
import tempfile
import unittest
import wave

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_render  # noqa: E402

RATE = check_render.SAMPLE_RATE
LENGTH_S, NOTE_ON_S, NOTE_OFF_S = 2.0, 0.5, 1.5
# Where Ardour's renders start to sound: 7.17 ms after the note on.
ONSET_S = NOTE_ON_S + 0.00717


def pluck(frequency, onset_s=ONSET_S, noise_before=0.0, second_partial=0.5):
    """A decaying tone with a second partial, as (left, right) floats."""
    frames = round(LENGTH_S * RATE)
    start = round(onset_s * RATE)
    left = []
    for i in range(frames):
        if i < start:
            left.append(noise_before * (1 if i % 2 else -1))
            continue
        t = (i - start) / RATE
        left.append(0.3 * math.exp(-2.0 * t) * (math.sin(2 * math.pi * frequency * t)
                                                + second_partial * math.sin(4 * math.pi * frequency * t)))
    return left, [0.9 * x for x in left]


def write_wav(path, channels, frames=None):
    left, right = channels
    frames = len(left) if frames is None else frames
    data = bytearray()
    for i in range(frames):
        for x in (left[i], right[i]):
            data += max(-8388608, min(8388607, round(x * 8388608))).to_bytes(3, "little", signed=True)
    with wave.open(path, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(3)
        w.setframerate(RATE)
        w.writeframes(bytes(data))


class CheckRenderTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)

    def render(self, name, channels, frames=None):
        path = os.path.join(self.folder.name, name + ".wav")
        write_wav(path, channels, frames)
        return path

    def check(self, path, tuning):
        check_render.check_render(path, tuning, 69, NOTE_ON_S, NOTE_OFF_S, LENGTH_S)

    def test_a_clean_note_at_its_pitch_passes(self):
        self.check(self.render("good", pluck(440.0)), 440.0)
        self.check(self.render("retuned", pluck(452.0)), 452.0)

    def test_faults_are_caught(self):
        cases = [
            ("noise before the note", pluck(440.0, noise_before=2e-4), None, "expected silence"),
            ("no note", ([0.0] * 96000, [0.0] * 96000), None, "did not sound"),
            ("note far too late", pluck(440.0, onset_s=0.6), None, "the note is at"),
            ("old tuning", pluck(440.0), None, "expected 452.00 Hz"),
            ("second partial strongest", pluck(452.0, second_partial=3.0), None, "expected 452.00 Hz"),
            ("short file", pluck(452.0), 48000, "frames; expected 96000"),
        ]
        for name, channels, frames, message in cases:
            with self.subTest(name):
                path = self.render(name.replace(" ", "_"), channels, frames)
                with self.assertRaisesRegex(check_render.CheckFailed, message):
                    self.check(path, 452.0)

    def test_same_allows_a_small_shift_only(self):
        base = pluck(452.0)
        first = self.render("first", base)
        check_render.check_same(first, self.render("copy", base))
        check_render.check_same(first, self.render("early", pluck(452.0, onset_s=ONSET_S - 16 / RATE)))
        with self.assertRaisesRegex(check_render.CheckFailed, "at most"):
            check_render.check_same(first, self.render("late", pluck(452.0, onset_s=ONSET_S + 200 / RATE)))
        nudged = (base[0][:60000] + [base[0][60000] + 1e-6] + base[0][60001:], base[1])
        with self.assertRaisesRegex(check_render.CheckFailed, "differ in channel 0"):
            check_render.check_same(first, self.render("nudged", nudged))


if __name__ == "__main__":
    unittest.main()
