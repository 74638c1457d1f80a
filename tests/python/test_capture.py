"""korvalin-capture from the outside: the reference amplifier answers a click from the click's own
sample on, the same bytes on every run, through a cabinet that takes the top off; the files it reads and
writes, and nothing on its output but its own lines."""

import os
import pathlib
import struct
import subprocess
import tempfile
import unittest

import numpy as np

from korvalin import wavfile

RATE = 44100


def wav_bytes(tag, bits, width, data):
    """A mono WAV file at 44.1 kHz of the given format tag and bits, each sample width bytes."""
    fmt = struct.pack("<HHIIHH", tag, 1, RATE, RATE * width, width, bits)
    return (b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(data)) + b"WAVE" + b"fmt " + struct.pack("<I", len(fmt))
            + fmt + b"data" + struct.pack("<I", len(data)) + data)


class Capture(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.dir = pathlib.Path(self.folder.name)

    def tearDown(self):
        self.folder.cleanup()

    def capture(self, setting, samples, name="out.wav", rate=RATE):
        source = self.dir / "in.wav"
        wavfile.write(source, rate, samples)
        return self.run_capture(setting, source, self.dir / name), self.dir / name

    def run_capture(self, setting, source, output, *extra):
        return subprocess.run([os.environ["KORVALIN_CAPTURE"], "--setting", setting, "--input", str(source),
                               "--output", str(output), *map(str, extra)], capture_output=True, text=True, timeout=120)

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

    def test_prints_none_of_the_amplifiers_own_notes_only_its_own_lines(self):
        source = self.dir / "in.wav"
        wavfile.write(source, RATE, np.zeros(4410, np.float32))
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
        wavfile.write(self.dir / "single.wav", RATE, samples)
        (self.dir / "double.wav").write_bytes(wav_bytes(3, 64, 8, samples.astype("<f8").tobytes()))
        for name in ("single", "double"):
            result = self.run_capture("lead", self.dir / f"{name}.wav", self.dir / f"{name}-out.wav")
            self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual((self.dir / "single-out.wav").read_bytes(), (self.dir / "double-out.wav").read_bytes())

    def test_refuses_inputs_it_cannot_read_and_outputs_it_must_not_write_and_changes_nothing(self):
        source = self.dir / "in.wav"
        wavfile.write(source, RATE, np.zeros(4410, np.float32))
        (self.dir / "mu-law.wav").write_bytes(wav_bytes(7, 8, 1, bytes(4410)))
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
