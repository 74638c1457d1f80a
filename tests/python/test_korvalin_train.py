"""korvalin-train from the outside: the checks of a recording pair, the delay it removes, the WAV
files it reads, and a short training whose model file the plug-in's renderer loads and plays."""

import os
import pathlib
import re
import subprocess
import tempfile
import unittest
import wave

import numpy as np

from korvalin import wavfile

import recording_pair
import trainer

TOOLS = pathlib.Path(__file__).resolve().parents[2] / "tools" / "train"

RATE = 44100
SLACK = 48  # samples of delay the estimate may leave in place (1.1 ms)


def guitar_like(seconds, seed=3):
    """Plucked tones at random pitches and levels, their harmonics up to 8 kHz, the higher the sooner
    gone, as a string's are."""
    rng = np.random.default_rng(seed)
    x = np.zeros(int(seconds * RATE))
    for start in range(0, len(x), RATE // 4):
        t = np.arange(min(RATE // 2, len(x) - start)) / RATE
        f = 82.4 * 2 ** (rng.integers(0, 36) / 12)
        k = np.arange(1, int(8000 // f) + 1)[:, None]
        x[start:start + len(t)] += rng.uniform(0.05, 0.4) * np.sum(
            np.sin(2 * np.pi * f * k * t) * np.exp(-(3 + 2 * k) * t) / k, axis=0)
    return x.astype(np.float32)


LAGS = np.arange(400.0)
SHORT_RESPONSE = np.exp(-LAGS[:64] / 12.0) * np.cos(LAGS[:64] * 0.4)
# Loudspeaker-like responses that rise slowly from their first sample and peak 30 and 40 samples on.
CABINET_30 = (LAGS / 15) ** 2 * np.exp(-LAGS / 15) * np.cos(2 * np.pi * LAGS * 1200 / RATE)
CABINET_40 = (LAGS / 20) ** 2 * np.exp(-LAGS / 20) * np.cos(2 * np.pi * LAGS * 900 / RATE)
# One that whispers 36 dB down from its third sample and peaks 80 samples on, as a real cabinet does.
CABINET_80 = (LAGS >= 2) * (0.0057 * np.sin(2 * np.pi * LAGS / 24) * np.exp(-LAGS / 60)) + CABINET_40 * np.exp(
    -((LAGS - 80) / 25.0) ** 2) * (LAGS >= 40)


def amplifier(x, latency=0, response=SHORT_RESPONSE, drive=6.0):
    """A saturating stage into a loudspeaker-like response, recorded `latency` samples late."""
    y = np.convolve(np.tanh(drive * x), response)[:len(x)] * 0.2 / np.max(np.abs(response))
    return np.concatenate((np.zeros(latency), y[:len(y) - latency])).astype(np.float32)


class KorvalinTrain(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.dir = pathlib.Path(self.folder.name)

    def tearDown(self):
        self.folder.cleanup()

    def train(self, di, amp, *extra, rate=RATE, amp_rate=RATE):
        paths = self.dir / "di.wav", self.dir / "amp.wav"
        wavfile.write(paths[0], rate, di)
        wavfile.write(paths[1], amp_rate, amp)
        return subprocess.run([str(TOOLS / "korvalin-train"), *map(str, paths),
                               "-o", str(self.dir / "model.json"), *extra],
                              capture_output=True, text=True, timeout=600)

    def test_refuses_a_pair_it_cannot_train_on_and_says_why(self):
        di = guitar_like(2)
        amp = amplifier(di)
        clipped = amp.copy()
        clipped[5000:5010] = 1.0
        cases = [
            ("another rate", di, amp, {"amp_rate": 48000}, "48000 Hz"),
            ("a stereo file", di, np.stack((amp, amp)), {}, "2 channels"),
            ("different lengths", di, amp[:-100], {}, "88200 samples long and the amplifier recording 88100"),
            ("a silent DI", np.zeros_like(di), amp, {}, "the DI is silent"),
            ("a silent recording", di, amp * 1e-4, {}, "the amplifier recording is silent"),
            ("a clipped recording", di, clipped, {}, "the amplifier recording clips"),
        ]
        for name, x, y, rates, reason in cases:
            with self.subTest(name):
                result = self.train(x, y, "--steps", "1", **rates)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn(reason, result.stderr)
                self.assertFalse((self.dir / "model.json").exists())

    # Removing more than the true delay would ask the model to answer before it is played to, which no
    # causal network can; removing a little less only leaves the model a short delay to learn.
    def assertRemovesAtMostTheDelay(self, found, lag, slack=SLACK):
        self.assertLessEqual(found, lag)
        self.assertGreaterEqual(found, lag - slack)

    def test_the_delay_found_is_never_beyond_the_true_one_and_only_a_little_before_it(self):
        di = guitar_like(4).astype(np.float64)
        noise = np.random.default_rng(5).standard_normal(len(di))
        cases = [  # name, response, latency, drive, noise level, slack, what the output says of it
            ("zero latency", SHORT_RESPONSE, 0, 6, 0, SLACK, "extrapolated"),
            ("a few samples", SHORT_RESPONSE, 3, 6, 0, SLACK, "extrapolated"),
            ("hundreds of samples", SHORT_RESPONSE, 300, 6, 0, SLACK, "extrapolated"),
            ("a tenth of a second", SHORT_RESPONSE, 4410, 6, 0, SLACK, "extrapolated"),
            ("the recording leads", SHORT_RESPONSE, -200, 6, 0, SLACK, "extrapolated"),
            ("a cabinet peaking 30 samples on", CABINET_30, 0, 3, 0, SLACK, "extrapolated"),
            ("the same, driven hard", CABINET_30, 0, 6, 0, SLACK, "extrapolated"),
            ("a cabinet peaking 40 samples on", CABINET_40, 0, 3, 0, SLACK, "extrapolated"),
            ("the same, a few samples late", CABINET_40, 3, 3, 0, SLACK, "extrapolated"),
            ("the same, hundreds of samples late", CABINET_40, 300, 3, 0, SLACK, "extrapolated"),
            # Hardly above the noise, the start is put as early as it can lie before the response's peak.
            ("a cabinet in loud noise", CABINET_40, 300, 3, 0.2, recording_pair.RISE_WITHIN, "too little"),
        ]
        for name, response, latency, drive, level, slack, sureness in cases:
            with self.subTest(name):
                amp = amplifier(di, max(latency, 0), response, drive).astype(np.float64) + level * noise
                x = np.concatenate((np.zeros(-latency), di[:len(di) + latency])) if latency < 0 else di
                found = recording_pair.delay(x, amp)
                self.assertRemovesAtMostTheDelay(found.samples, latency, slack)
                self.assertIn(sureness, found.describe())
        with self.subTest("a cabinet whispering 36 dB down long before its peak"):
            # Its start shows only over more material than the others need; taken at 40 dB down, it was
            # removed 10 samples late.
            di = guitar_like(12).astype(np.float64)
            self.assertRemovesAtMostTheDelay(recording_pair.delay(di, amplifier(di, 0, CABINET_80, 3)).samples, 0)

    def test_refuses_to_guess_a_delay_when_the_recording_does_not_follow_the_di(self):
        noise = np.random.default_rng(1).standard_normal(4 * RATE)
        with self.assertRaisesRegex(recording_pair.PairError, "give the delay with --delay"):
            recording_pair.delay(guitar_like(4).astype(np.float64), noise)

    def test_removes_a_delay_given_by_hand_in_either_direction(self):
        di = guitar_like(2)
        amp = amplifier(di, latency=50)
        for given in (50, 0, -7):
            with self.subTest(given=given):
                x, y, found = recording_pair.prepare(RATE, di[None], RATE, amp[None], given)
                self.assertEqual(found.samples, given)
                kept = len(di) - abs(given)
                np.testing.assert_array_equal(x, di[max(-given, 0):][:kept])
                np.testing.assert_array_equal(y, amp[max(given, 0):][:kept])
        with self.assertRaisesRegex(recording_pair.PairError, "leaves nothing"):
            recording_pair.prepare(RATE, di[None], RATE, amp[None], -len(di))

    def test_takes_the_delay_by_hand_and_checks_it(self):
        di = guitar_like(2)
        amp = amplifier(di, latency=120)
        for value, code, said in (("22051", 2, "--delay needs to be within 22050 samples"),
                                  ("2.5", 2, "invalid int value"),
                                  ("120", 0, "Removed a delay of 120 samples (2.7 ms), as given.")):
            with self.subTest(value):
                result = self.train(di, amp, "--delay", value, "--steps", "1")
                self.assertEqual(result.returncode, code, result.stderr)
                self.assertIn(said, result.stdout + result.stderr)

    def test_reads_integer_and_float_wav_files_at_their_full_scale(self):
        values = np.array([0, 1, -1, 12345, -32768, 32767], dtype=np.int64)
        for width in (2, 3, 4):
            with self.subTest(bits=8 * width):
                path = self.dir / f"pcm{width}.wav"
                scaled = values << (8 * (width - 2))
                with wave.open(str(path), "wb") as w:
                    w.setnchannels(2)
                    w.setsampwidth(width)
                    w.setframerate(RATE)
                    frames = np.stack((scaled, -scaled - 1), axis=1).reshape(-1)
                    w.writeframes(b"".join(int(v).to_bytes(width, "little", signed=True) for v in frames))
                rate, samples = wavfile.read(path)
                self.assertEqual(rate, RATE)
                np.testing.assert_array_equal(samples[0], (values / 32768.0).astype(np.float32))
                np.testing.assert_array_equal(samples[1], ((-scaled - 1) / 2.0 ** (8 * width - 1)).astype(np.float32))
        floats = np.array([0.5, -0.25, 1e-7], dtype=np.float32)
        wavfile.write(self.dir / "float.wav", RATE, floats)
        np.testing.assert_array_equal(wavfile.read(self.dir / "float.wav")[1][0], floats)

    def test_the_exported_network_takes_and_gives_real_levels_though_it_trained_on_unit_energy(self):
        di = guitar_like(2)
        x, y = trainer.staged(di, amplifier(di), 10.0)
        session = trainer.Trainer([(x, y)], [])
        session.train(1, max_steps=2)
        self.assertNotAlmostEqual(session.input_scale, 1.0, places=2)
        self.assertNotAlmostEqual(session.target_scale, 1.0, places=2)
        run = trainer.korvalin_net.run
        expected = run(session.net, (x / session.input_scale)[None])[0] * session.target_scale
        np.testing.assert_allclose(run(session.exported(), x[None])[0], expected, rtol=1e-4,
                                   atol=1e-6 * np.max(np.abs(expected)))

    def test_training_goes_on_from_a_written_model_where_it_left_off(self):
        di = guitar_like(2)
        x, y = trainer.staged(di, amplifier(di), 0.0)
        first = trainer.Trainer([(x, y)], [])
        first.train(1, max_steps=2)
        again = trainer.Trainer([(x * 0.5, y * 2.0)], [], seed=9, start_from=first.model_text(0.0))
        run = trainer.korvalin_net.run
        expected = run(first.exported(), x[None])[0]
        np.testing.assert_allclose(run(again.exported(), x[None])[0], expected, rtol=1e-4,
                                   atol=1e-6 * np.max(np.abs(expected)))
        with self.assertRaisesRegex(ValueError, "another shape"):
            trainer.Trainer([(x, y)], [], start_from=trainer.korvalin_net.model_to_json(
                trainer.korvalin_net.WaveNet("tanh", 1, 1, 4, 2, [1, 2]), 0.0))

    def test_starts_from_the_built_in_model_that_plays_nearer_the_recording(self):
        di = guitar_like(3)
        wavfile.write(self.dir / "played.wav", RATE, di)
        for channel, name in (("clean", "ridod_clean_p0088.json"), ("lead", "ridod_fullD_p0153.json")):
            with self.subTest(channel=channel):
                # The built-in model itself, at the panel's defaults, stands in for the amplifier.
                subprocess.run([os.environ["KORVALIN_RENDER"], "--channel", channel, "--float",
                                str(self.dir / "played.wav"), str(self.dir / "amp.wav")], check=True)
                amp = wavfile.read(self.dir / "amp.wav")[1][0]
                result = self.train(di, amp, "--steps", "1", "--delay", "0")
                self.assertEqual(result.returncode, 0, result.stderr)
                found = re.search(r"Starting from the built-in model (\S+) \(ESR (\d+\.\d)%", result.stdout)
                self.assertIsNotNone(found, result.stdout)
                self.assertEqual(found.group(1), name)
                self.assertLess(float(found.group(2)), 0.1)

    def test_a_short_training_writes_a_model_file_that_the_plug_in_loads_and_plays(self):
        di = guitar_like(4)
        result = self.train(di, amplifier(di, latency=120), "--steps", "3", "--plots", str(self.dir / "plots"))
        self.assertEqual(result.returncode, 0, result.stderr)
        found = re.search(r"Removed a delay of (-?\d+) samples", result.stdout)
        self.assertIsNotNone(found, result.stdout)
        self.assertRemovesAtMostTheDelay(int(found.group(1)), 120)
        self.assertIn("dB above the noise of the estimate", result.stdout)
        self.assertRegex(result.stdout, r"Validation ESR \d+\.\d\d%")
        self.assertTrue((self.dir / "plots" / "training.png").stat().st_size > 0)
        self.assertTrue((self.dir / "plots" / "validation.png").stat().st_size > 0)

        rendered = self.dir / "rendered.wav"
        played = subprocess.run([os.environ["KORVALIN_RENDER"], "--model", str(self.dir / "model.json"), "--float",
                                 str(self.dir / "di.wav"), str(rendered)], capture_output=True, text=True)
        self.assertEqual(played.returncode, 0, played.stderr)
        output = wavfile.read(rendered)[1][0]
        self.assertEqual(len(output), len(di))
        self.assertTrue(np.all(np.isfinite(output)))
        self.assertGreater(np.sqrt(np.mean(output.astype(np.float64) ** 2)), 1e-4)


if __name__ == "__main__":
    unittest.main()
