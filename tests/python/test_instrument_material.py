"""The training material's instruments: notes at their pitch, riffs at the level asked for and the same
every run."""

import unittest

import numpy as np

import instrument_material as material

RATE = material.RATE


def assert_plays(case, x, frequency):
    """A tone of this fundamental: its strongest partial lies on one of its harmonics, and nothing of
    note lies half-way below it, where an octave too low would put a partial."""
    n = 1 << 20
    spectrum = np.abs(np.fft.rfft(x * np.hanning(len(x)), n))
    harmonic = np.argmax(spectrum) * RATE / n / frequency
    case.assertGreaterEqual(round(harmonic), 1)
    case.assertAlmostEqual(harmonic / round(harmonic), 1.0, delta=0.003)
    below = int(frequency / 2 * n / RATE)
    case.assertLess(np.max(spectrum[below - 20:below + 20]), 0.05 * np.max(spectrum))


class InstrumentMaterial(unittest.TestCase):
    def test_the_string_synthesis_and_the_sampled_guitar_play_notes_at_their_pitch(self):
        for note in (45, 57, 69):
            expected = 440.0 * 2 ** ((note - 69) / 12)
            with self.subTest(note=note, instrument="strings"):
                assert_plays(self, material._string(np.random.default_rng(1), note, 0.5, RATE), expected)
            with self.subTest(note=note, instrument="sampled guitar"):
                midi = material.midi_file([(0.0, 2.0, note, 100)], material.PATCHES["clean"])
                tone = material.render_midi(midi)
                self.assertGreater(np.max(np.abs(tone)), 1e-3)
                assert_plays(self, tone[RATE // 10:RATE], expected)

    def test_every_string_dies_away_whatever_its_period(self):
        # A period just above a whole number of samples once made the string's loop grow without end.
        rng = np.random.default_rng(12)
        for note in range(40, 90):
            tone = material._string(rng, note, 0.5, RATE)
            with self.subTest(note=note):
                self.assertTrue(np.all(np.isfinite(tone)))
                quarter = len(tone) // 4
                self.assertLess(np.max(np.abs(tone[-quarter:])), 0.5 * np.max(np.abs(tone[:quarter])))

    def test_riffs_peak_where_asked_play_most_of_the_time_and_repeat_exactly(self):
        for make in (lambda: material.fluid_riffs("jazz", 3, 8, peak=0.7), lambda: material.plucked_strings(3, 8, 0.7)):
            first, second = make(), make()
            np.testing.assert_array_equal(first, second)
            self.assertEqual(len(first), 8 * RATE)
            self.assertAlmostEqual(float(np.max(np.abs(first))), 0.7, places=5)
            frames = np.abs(first[:len(first) // 441 * 441]).reshape(-1, 441).max(axis=1)
            self.assertGreater(np.mean(frames > 1e-3), 0.5)


if __name__ == "__main__":
    unittest.main()
