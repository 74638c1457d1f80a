"""korvalin-capture from the outside: the reference amplifier answers a click from the click's own
sample on, the same bytes on every run, through a cabinet that takes the top off; the files it reads and
writes, and nothing on its output but its own lines."""

import os
import subprocess
import unittest

import numpy as np

import soundfile

from korvalin import audiofile

import temporary_folder

RATE = 44100


class Capture(temporary_folder.TestCase):
    def capture(self, setting, samples, name="out.wav", rate=RATE):
        source = self.dir / "in.wav"
        audiofile.write(source, rate, samples)
        return self.run_capture(setting, source, self.dir / name), self.dir / name

    def run_capture(self, setting, source, output, *extra):
        return subprocess.run([os.environ["KORVALIN_CAPTURE"], "--setting", setting, "--input", str(source),
                               "--output", str(output), *map(str, extra)], capture_output=True, text=True, timeout=120)

    def test_each_setting_answers_a_click_from_its_own_sample_without_delay_at_either_rate(self):
        click = 12345
        for rate in (RATE, 48000):
            samples = np.zeros(rate, np.float32)
            samples[click] = 0.5
            for setting in ("clean", "lead"):
                with self.subTest(setting, rate=rate):
                    result, path = self.capture(setting, samples, rate=rate)
                    self.assertEqual(result.returncode, 0, result.stderr)
                    written, output = audiofile.read(path)
                    self.assertEqual((written, output.shape), (rate, (1, rate)))
                    response = np.abs(output[0])
                    before = np.max(response[:click])
                    self.assertLess(before, 1e-5 * np.max(response))
                    self.assertGreater(response[click], 10 * before)
                    # The loudspeaker's response peaks within a millisecond; a delay would move it later.
                    self.assertLess(int(np.argmax(response)) - click, rate // 1000)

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
                output = audiofile.read(self.capture(setting, noise)[1])[1][0]
                power = np.abs(np.fft.rfft(output)) ** 2
                frequencies = np.fft.rfftfreq(len(output), 1 / RATE)
                self.assertLess(power[frequencies > 6000].sum() / power.sum(), 0.01)

    def test_refuses_material_that_is_not_mono_at_44100_or_48000_hz_and_its_help_says_so(self):
        result, path = self.capture("clean", np.zeros(3200, np.float32), rate=32000)
        self.assertEqual(result.returncode, 1)
        self.assertIn("it must be mono at 44100 or 48000 Hz", result.stderr)
        self.assertFalse(path.exists())
        helped = subprocess.run([os.environ["KORVALIN_CAPTURE"], "--help"], capture_output=True, text=True)
        self.assertIn("mono file at 44100 or 48000 Hz", helped.stdout)

    def test_prints_none_of_the_amplifiers_own_notes_only_its_own_lines(self):
        source = self.dir / "in.wav"
        audiofile.write(source, RATE, np.zeros(4410, np.float32))
        for setting in ("clean", "lead"):
            with self.subTest(setting):
                result = self.run_capture(setting, source, self.dir / "out.wav")
                self.assertEqual((result.returncode, result.stdout, result.stderr), (0, "", ""))
        # Refused once the plug-in is loaded: the refusal is the one line.
        result = self.run_capture("lead", source, self.dir / "out.wav", "--control", "Drive=7")
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stdout, "")
        self.assertRegex(result.stderr, r"^korvalin-capture: control 'Drive' takes [^\n]+\n$")

    def test_reads_64_bit_float_as_it_reads_32_bit_float(self):
        rng = np.random.default_rng(9)
        samples = (0.3 * rng.standard_normal(RATE // 4)).astype(np.float32)
        audiofile.write(self.dir / "single.wav", RATE, samples)
        soundfile.write(self.dir / "double.wav", samples.astype(np.float64), RATE, subtype="DOUBLE")
        for name in ("single", "double"):
            result = self.run_capture("lead", self.dir / f"{name}.wav", self.dir / f"{name}-out.wav")
            self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual((self.dir / "single-out.wav").read_bytes(), (self.dir / "double-out.wav").read_bytes())

    def test_refuses_inputs_it_cannot_read_and_outputs_it_must_not_write_and_changes_nothing(self):
        source = self.dir / "in.wav"
        audiofile.write(source, RATE, np.zeros(4410, np.float32))
        soundfile.write(self.dir / "mu-law.wav", np.zeros(4410, np.float32), RATE, subtype="ULAW")
        os.mkfifo(self.dir / "pipe.wav")  # nothing ever writes to it: a reader that opens it waits for ever
        (self.dir / "empty").mkdir()
        os.symlink("in.wav", self.dir / "link.wav")
        (self.dir / "earlier.wav").write_bytes(b"an earlier capture, kept")
        cases = [
            (self.dir / "mu-law.wav", self.dir / "earlier.wav", "U-Law WAV is not supported"),
            (self.dir / "pipe.wav", self.dir / "earlier.wav", "it is a FIFO, not a regular file"),
            (source, source, "it is the input file"),
            (source, self.dir / "link.wav", "it is the input file"),
            (source, self.dir / "pipe.wav", "it is a FIFO, not a regular file"),
            (source, self.dir / "empty", "it is a folder, not a regular file"),
        ]
        before = {path: (path.is_symlink(), path.read_bytes() if path.is_file() else None)
                  for path in self.dir.iterdir()}
        for source, output, reason in cases:
            with self.subTest(source=source.name, output=output.name):
                result = self.run_capture("clean", source, output)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stdout, "")
                self.assertRegex(result.stderr, r"^korvalin-capture: [^\n]*" + reason + r"[^\n]*\n$")
                after = {path: (path.is_symlink(), path.read_bytes() if path.is_file() else None)
                         for path in self.dir.iterdir()}
                self.assertEqual(after, before)


if __name__ == "__main__":
    unittest.main()
