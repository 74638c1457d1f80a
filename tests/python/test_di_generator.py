"""korvalin-di as the capture scripts run it: its refusals, and the material and notes it writes.

Run by CTest with the path of the built tool in KORVALIN_DI."""

import os
import stat
import subprocess
import unittest

import numpy as np

from korvalin import audiofile

import temporary_folder

DI = os.environ["KORVALIN_DI"]
RATE = 44100


def read_wav(path):
    """(container, sample format, channels, rate, mono samples) of an audio file."""
    return (*audiofile.format_of(path), audiofile.read(path)[1][0].astype(np.float64))


def longest_run(mask):
    """The length of the longest run of True in a boolean array."""
    edges = np.diff(np.concatenate(([0], mask.astype(np.int8), [0])))
    starts, ends = np.flatnonzero(edges == 1), np.flatnonzero(edges == -1)
    return int((ends - starts).max()) if len(starts) else 0


class DiGenerator(temporary_folder.TestCase):
    def run_di(self, *arguments):
        return subprocess.run([DI, *map(str, arguments)], capture_output=True, text=True, timeout=120)

    def write(self, name, *arguments):
        path = self.dir / name
        result = self.run_di(*arguments, "--output", path)
        self.assertEqual(result.returncode, 0, result.stderr)
        return path

    def test_refuses_bad_arguments_with_one_line_and_a_failing_exit(self):
        out = self.dir / "refused.wav"
        for arguments in (
            [],
            ["--seed", "1", "--output", out],
            ["--seed", "1", "--seconds", "10"],
            ["--seconds", "10", "--output", out],
            ["--seed", "1", "--seconds", "ten", "--output", out],
            ["--seed", "1", "--seconds", "0", "--output", out],
            ["--seed", "1", "--seconds", "-3", "--output", out],
            ["--seed", "1", "--seconds", "4000", "--output", out],
            ["--seed", "-1", "--seconds", "10", "--output", out],
            ["--seed", "2.5", "--seconds", "10", "--output", out],
            ["--seed", "4294967296", "--seconds", "10", "--output", out],
            ["--note", "39", "--seconds", "1", "--output", out],
            ["--note", "89", "--seconds", "1", "--output", out],
            ["--seed", "1", "--seconds", "10", "--output", out, "--colour", "red"],
            ["--seed", "1", "--seconds", "10", "--output", out, "stray"],
            ["--seed", "1", "--seconds", "10", "--output"],
        ):
            with self.subTest(arguments=arguments):
                result = self.run_di(*arguments)
                self.assertNotEqual(result.returncode, 0)
                self.assertRegex(result.stderr, r"^korvalin-di: [^\n]+\n$")
                self.assertFalse(out.exists())

    def test_writes_only_over_a_regular_file_or_to_a_new_path(self):
        os.mkfifo(self.dir / "pipe.wav")
        (self.dir / "empty").mkdir()
        for output, kind in ((self.dir / "pipe.wav", "a FIFO"), (self.dir / "empty", "a folder")):
            with self.subTest(kind):
                result = self.run_di("--seed", "1", "--seconds", "1", "--output", output)
                self.assertNotEqual(result.returncode, 0)
                self.assertRegex(result.stderr, rf"^korvalin-di: cannot write [^\n]+: it is {kind}, not a regular file")
        self.assertTrue(stat.S_ISFIFO(os.stat(self.dir / "pipe.wav").st_mode))
        self.assertEqual(sorted(p.name for p in self.dir.iterdir()), ["empty", "pipe.wav"])
        self.assertEqual(list((self.dir / "empty").iterdir()), [])

    def test_help_prints_the_usage(self):
        result = self.run_di("--help")
        self.assertEqual(result.returncode, 0)
        self.assertIn("usage: korvalin-di --seed N --seconds S --output", result.stdout)

    def test_writes_exactly_the_seconds_asked_as_mono_float_at_44100_hz(self):
        for name, arguments, frames in (
            ("material.wav", ["--seed", "3", "--seconds", "12.5"], 551250),
            ("note.wav", ["--note", "52", "--seconds", "0.75"], 33075),
        ):
            with self.subTest(name=name):
                container, sample_format, channels, rate, samples = read_wav(self.write(name, *arguments))
                self.assertEqual((container, sample_format, channels, rate), ("WAV", "FLOAT", 1, RATE))
                self.assertEqual(len(samples), frames)

    def test_the_same_seed_writes_the_same_bytes_and_another_seed_other_material(self):
        first = self.write("first.wav", "--seed", "11", "--seconds", "20").read_bytes()
        again = self.write("again.wav", "--seed", "11", "--seconds", "20").read_bytes()
        other = self.write("other.wav", "--seed", "12", "--seconds", "20")
        self.assertEqual(first, again)
        a = read_wav(self.dir / "first.wav")[4]
        b = read_wav(other)[4]
        self.assertLess(abs(np.corrcoef(a, b)[0, 1]), 0.2)

    def test_training_material_peaks_between_hard_picking_and_0_9_and_has_no_dc(self):
        for seed in (1, 2):
            with self.subTest(seed=seed):
                samples = read_wav(self.write(f"train{seed}.wav", "--seed", seed, "--seconds", 180))[4]
                self.assertLessEqual(np.abs(samples).max(), 0.9)
                self.assertGreaterEqual(np.abs(samples).max(), 0.4)
                self.assertLess(abs(samples.mean()), 1e-4)

    def test_holds_stretches_of_exact_silence_and_of_quiet_hiss(self):
        samples = read_wav(self.write("silence.wav", "--seed", "5", "--seconds", 60))[4]
        self.assertGreaterEqual(longest_run(samples == 0.0), int(0.2 * RATE))
        quiet = (np.abs(samples) < 1e-3) & (samples != 0.0)
        self.assertGreaterEqual(longest_run(quiet), int(0.2 * RATE))

    def test_a_plucked_note_repeats_at_its_pitchs_period(self):
        for midi in (40, 57, 76, 88):  # E2 to E6, where a whole-sample delay would be 1.3% flat
            with self.subTest(midi=midi):
                samples = read_wav(self.write(f"note{midi}.wav", "--note", midi, "--seconds", 1))[4]
                x = samples[int(0.05 * RATE):int(0.55 * RATE)]
                spectrum = np.fft.rfft(x, 2 * len(x))
                correlation = np.fft.irfft(np.abs(spectrum) ** 2)[:RATE // 60]
                lags = np.arange(RATE // 1400, RATE // 60 - 1)
                strongest = correlation[lags].max()
                # The first peak near the strongest is the period; later ones are its multiples.
                k = next(k for k in lags if correlation[k] >= 0.9 * strongest
                         and correlation[k] >= correlation[k - 1] and correlation[k] >= correlation[k + 1])
                left, centre, right = correlation[k - 1:k + 2]
                period = k + 0.5 * (left - right) / (left - 2 * centre + right)
                expected = RATE / (440.0 * 2 ** ((midi - 69) / 12))
                self.assertAlmostEqual(period / expected, 1.0, delta=0.005)


if __name__ == "__main__":
    unittest.main()
