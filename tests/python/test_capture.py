"""korvalin-capture from the outside: the reference amplifier answers a click from the click's own
sample on, the same bytes on every run, through a cabinet that takes the top off."""

import os
import pathlib
import subprocess
import tempfile
import unittest

import numpy as np

from korvalin import wavfile

RATE = 44100


class Capture(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.dir = pathlib.Path(self.folder.name)

    def tearDown(self):
        self.folder.cleanup()

    def capture(self, setting, samples, name="out.wav", rate=RATE):
        source = self.dir / "in.wav"
        wavfile.write(source, rate, samples)
        result = subprocess.run([os.environ["KORVALIN_CAPTURE"], "--setting", setting, "--input", str(source),
                                 "--output", str(self.dir / name)], capture_output=True, text=True)
        return result, self.dir / name

    def test_each_setting_answers_a_click_from_its_own_sample_without_delay(self):
        click = 12345
        samples = np.zeros(RATE, np.float32)
        samples[click] = 0.5
        for setting in ("clean", "lead"):
            with self.subTest(setting):
                result, path = self.capture(setting, samples)
                self.assertEqual(result.returncode, 0, result.stderr)
                rate, output = wavfile.read(path)
                self.assertEqual((rate, output.shape), (RATE, (1, RATE)))
                response = np.abs(output[0])
                before = np.max(response[:click])
                self.assertLess(before, 1e-5 * np.max(response))
                self.assertGreater(response[click], 10 * before)
                # The loudspeaker's response peaks soon after; a delay would move everything later.
                self.assertLess(int(np.argmax(response)) - click, 64)

    def test_the_same_input_gives_the_same_bytes_every_run(self):
        rng = np.random.default_rng(7)
        samples = (0.3 * rng.standard_normal(RATE // 2)).astype(np.float32)
        for setting in ("clean", "lead"):
            with self.subTest(setting):
                first = self.capture(setting, samples, "first.wav")[1].read_bytes()
                second = self.capture(setting, samples, "second.wav")[1].read_bytes()
                self.assertEqual(first, second)

    def test_the_cabinet_leaves_little_above_six_kilohertz(self):
        rng = np.random.default_rng(8)
        noise = (0.1 * rng.standard_normal(RATE)).astype(np.float32)
        for setting in ("clean", "lead"):
            with self.subTest(setting):
                output = wavfile.read(self.capture(setting, noise)[1])[1][0]
                power = np.abs(np.fft.rfft(output)) ** 2
                frequencies = np.fft.rfftfreq(len(output), 1 / RATE)
                self.assertLess(power[frequencies > 6000].sum() / power.sum(), 0.01)

    def test_refuses_material_that_is_not_mono_at_44100_hz(self):
        result, path = self.capture("clean", np.zeros(4800, np.float32), rate=48000)
        self.assertEqual(result.returncode, 1)
        self.assertIn("44100", result.stderr)
        self.assertFalse(path.exists())


if __name__ == "__main__":
    unittest.main()
