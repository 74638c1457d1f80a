"""korvalin-train from the outside: the checks of a recording pair, the delay it removes, the audio
files it reads, the outputs and checkpoints it refuses, how a run stops, and a short training whose
model file the plug-in's renderer loads and plays."""

import io
import os
import pathlib
import pickle
import re
import signal
import subprocess
import unittest

import numpy as np
import scipy.signal
import soundfile
import torch

from korvalin import audiofile

import instrument_material
import korvalin_train
import reamp_signal
import recording_pair
import temporary_folder
import trainer
import verdict

TOOLS = pathlib.Path(__file__).resolve().parents[2] / "tools" / "train"

RATE = 44100
SLACK = 48  # samples of delay the estimate may leave in place (1.1 ms)
RIFF_SLACK = 14  # the same, on riffs through the reference amplifier
LINED_UP_SLACK = 8  # the same, timed by a built-in model that plays the amplifier closely
THREADS = 2  # for each training the tests run, on a machine others share
torch.set_num_threads(THREADS)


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


def run_tool(*arguments, **options):
    return subprocess.run([str(TOOLS / "korvalin-train"), *map(str, arguments)], capture_output=True, text=True,
                          timeout=600, **options)


class KorvalinTrain(temporary_folder.TestCase):
    def train(self, di, amp, *extra, rate=RATE, amp_rate=RATE):
        paths = self.dir / "di.wav", self.dir / "amp.wav"
        audiofile.write(paths[0], rate, di)
        audiofile.write(paths[1], amp_rate, amp)
        return subprocess.run([str(TOOLS / "korvalin-train"), *map(str, paths),
                               "-o", str(self.dir / "model.json"), "--size", "standard", "--threads", str(THREADS),
                               *extra],
                              capture_output=True, text=True, timeout=600)

    def test_refuses_a_pair_it_cannot_train_on_and_says_why(self):
        di = guitar_like(2)
        amp = amplifier(di)
        clipped = amp.copy()
        clipped[5000:5010] = 1.0
        nan, infinite = di.copy(), amp.copy()
        nan[5000] = np.nan
        infinite[[10, 20]] = np.inf
        cases = [
            ("another rate", di, amp, {"amp_rate": 48000}, "48000 Hz"),
            ("48 kHz for Korvalin's own files", di, amp, {"rate": 48000, "amp_rate": 48000},
             "the DI is at 48000 Hz; Korvalin's own model files play at 44100 Hz"),
            ("a stereo file", di, np.stack((amp, amp)), {}, "2 channels"),
            ("different lengths", di, amp[:-100], {}, "88200 samples long and the amplifier recording 88100"),
            ("a silent DI", np.zeros_like(di), amp, {}, "the DI is silent"),
            ("a silent recording", di, amp * 1e-4, {}, "the amplifier recording is silent"),
            ("a clipped recording", di, clipped, {}, "the amplifier recording clips"),
            # Once a delay of -22,562 samples, "nan dB" and a traceback.
            ("a NaN in the DI", nan, amp, {}, "the DI has 1 samples that are not finite, the first at 0.113 s "
                                              "(sample 5,000), which is not a number (NaN)"),
            # Once cut off unseen by a delay found from it.
            ("infinity near the start", di, infinite, {},
             "the amplifier recording has 2 samples that are not finite, the first at 0.000 s (sample 10)"),
            # Once "the delay is sure" and a traceback.
            ("a pair of ten samples", di[:10], amp[:10], {}, "0.00 s (10 samples) long; training needs at least "
                                                             "2 s (88,200 samples)"),
        ]
        for name, x, y, rates, reason in cases:
            with self.subTest(name):
                result = self.train(x, y, "--steps", "1", **rates)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn(reason, result.stderr)
                self.assertNotIn("Traceback", result.stderr)
                self.assertFalse((self.dir / "model.json").exists())

    def test_refuses_files_and_requests_it_cannot_use_with_a_message_not_a_traceback(self):
        di = guitar_like(2)
        audiofile.write(self.dir / "di.wav", RATE, di)
        audiofile.write(self.dir / "amp.wav", RATE, amplifier(di))
        (self.dir / "text.wav").write_text("not a WAV file")
        (self.dir / "model.txt").write_text("{not a model")
        (self.dir / "folder").mkdir()
        di_wav, amp_wav = str(self.dir / "di.wav"), str(self.dir / "amp.wav")
        cases = [
            ("a DI that is no WAV file", [str(self.dir / "text.wav"), amp_wav, "-o", "m.json"], "cannot read the DI"),
            ("a recording that is not there", [di_wav, str(self.dir / "none.wav"), "-o", "m.json"],
             "the amplifier recording"),
            ("a model to start from that is no model", [di_wav, amp_wav, "-o", "m.json", "--start-from",
                                                        str(self.dir / "model.txt")], "cannot read the model to start"),
            ("a folder to write the model to", [di_wav, amp_wav, "-o", str(self.dir / "folder")],
             "it is a folder, not a regular file"),
            ("a checkpoint that is not there", [di_wav, amp_wav, "-o", "m.json", "--resume"], "no checkpoint"),
        ]
        for name, arguments, reason in cases:
            with self.subTest(name):
                result = subprocess.run([str(TOOLS / "korvalin-train"), *arguments, "--steps", "1", "--delay", "0",
                                         "--size", "standard", "--threads", str(THREADS)],
                                        capture_output=True, text=True, timeout=600, cwd=self.dir)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn(reason, result.stderr)
                self.assertNotIn("Traceback", result.stderr)
        self.assertTrue((self.dir / "folder").is_dir())

    def test_never_writes_over_an_input_nor_where_it_cannot_and_says_so_before_reading_the_material(self):
        di = guitar_like(2)
        audiofile.write(self.dir / "take1", RATE, di)  # named as a user names takes: without an extension
        audiofile.write(self.dir / "take1amp", RATE, amplifier(di))
        os.symlink("take1", self.dir / "link")
        os.link(self.dir / "take1", self.dir / "hard")
        (self.dir / "folder").mkdir()
        (self.dir / "plots-file").write_text("not a folder")
        cases = [  # -o and more arguments, what the refusal says
            (["take1"], "it is the input file take1"),
            ([str(self.dir / "folder" / ".." / "take1")], "it is the input file"),
            (["link"], "it is the input file"),
            (["hard"], "it is the input file"),
            (["/dev/null"], "it is a character device, not a regular file"),
            (["folder"], "it is a folder, not a regular file"),
            (["missing/amp.nam"], "the folder"),
            (["amp.nam", "--plots", "plots-file"], "cannot write the plots into plots-file: it is not a folder"),
            (["amp.nam", "--plots", "missing/plots"], "does not exist"),
        ]
        before = {path.name: path.read_bytes() for path in self.dir.iterdir() if path.is_file()}
        for output, reason in cases:
            with self.subTest(output=output):
                result = run_tool("take1", "take1amp", "-o", *output, "--steps", "1", "--threads", THREADS,
                                  cwd=self.dir)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn(reason, result.stderr)
                self.assertEqual(result.stdout, "")  # refused before the material was read or a delay found
                self.assertEqual({path.name: path.read_bytes() for path in self.dir.iterdir() if path.is_file()},
                                 before)
                self.assertEqual(sorted(p.name for p in self.dir.iterdir()),
                                 ["folder", "hard", "link", "plots-file", "take1", "take1amp"])

    def test_takes_no_more_threads_than_there_are_cores_and_says_so(self):
        di = guitar_like(2)
        result = self.train(di, amplifier(di), "--steps", "1", "--delay", "0", "--threads", "100000")
        self.assertEqual(result.returncode, 0, result.stderr)
        cores = len(os.sched_getaffinity(0))
        self.assertIn(f"--threads 100000 is more than the {cores} cores there are: training on {cores}",
                      result.stderr)
        self.assertIn(f"{cores} threads", result.stdout)

    def test_names_the_package_it_needs_instead_of_failing_on_its_absence(self):
        shadow = self.dir / "shadow"
        shadow.mkdir()
        (shadow / "torch.py").write_text("raise ImportError('No module named torch')\n")
        result = run_tool("--help", env={**os.environ, "PYTHONPATH": str(shadow)})
        self.assertEqual((result.returncode, result.stderr),
                         (1, "korvalin-train: needs python3-torch: apt-get install python3-torch\n"))
        # Without fluidsynth on the PATH: the launcher's own commands only.
        tools = self.dir / "bin"
        tools.mkdir()
        for command in ("readlink", "dirname"):
            os.symlink(f"/usr/bin/{command}", tools / command)
        result = run_tool("--write-signal", self.dir / "signal.wav", env={**os.environ, "PATH": str(tools)})
        self.assertEqual(result.returncode, 2, result.stderr)
        self.assertIn("korvalin-train: needs fluidsynth: apt-get install fluidsynth", result.stderr)
        self.assertFalse((self.dir / "signal.wav").exists())

    def test_an_amplifier_without_memory_is_timed_at_its_click_whatever_its_offset(self):
        # Once "-58 ... the delay is sure", -38 and -249: the smear of the estimate read as a slow rise.
        di = guitar_like(60)
        late = lambda x, lag: np.concatenate((np.zeros(lag, np.float32), x[:len(x) - lag]))
        for name, amp, lag in (("0.5 tanh(3 DI), 7 samples late", late(0.5 * np.tanh(3 * di), 7), 7),
                               ("the DI itself", di, 0), ("the DI with an offset of 0.5", di + np.float32(0.5), 0),
                               ("turned over and 300 samples late", late(-0.5 * np.tanh(3 * di), 300), 300)):
            with self.subTest(name):
                found = recording_pair.delay(di, amp.astype(np.float32))
                self.assertLessEqual(abs(found.samples - lag), 8)
                self.assertIn("a single click: the amplifier answers at once", found.describe())
                self.assertNotIn("sure", found.describe())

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
            ("a cabinet in loud noise", CABINET_40, 300, 3, 0.2, SLACK, "extrapolated"),
            # Hardly above the noise, the start is put as early as it can lie before the response's peak.
            ("a cabinet in louder noise", CABINET_40, 300, 3, 0.5, recording_pair.RISE_WITHIN, "too little"),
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
        riffs = instrument_material.fluid_riffs("jazz", 21, 20).astype(np.float64)
        for latency in (0, 300):
            with self.subTest("sampled-guitar riffs through a hard-driven amplifier", latency=latency):
                # Their distortion lands on the notes' harmonics and does not average out.
                found = recording_pair.delay(riffs, amplifier(riffs, latency, CABINET_40, 30))
                self.assertRemovesAtMostTheDelay(found.samples, latency, RIFF_SLACK)

    def test_a_model_output_the_recording_follows_closely_times_it_to_the_sample(self):
        di = guitar_like(8).astype(np.float64)
        played = np.convolve(np.tanh(6 * di), SHORT_RESPONSE)[:len(di)]
        pieces = korvalin_train.spread([(0, len(di))], 6, RATE)
        noise = 0.05 * np.std(played) * np.random.default_rng(7).standard_normal(len(di))
        for latency, polarity in ((0, 1), (7, 1), (300, -1), (-40, 1)):
            with self.subTest(latency=latency, polarity=polarity):
                amp = 0.3 * (polarity * np.roll(played, latency) + noise)
                # Given an estimate from the DI alone, as early as riffs leave it.
                found = recording_pair.lined_up([played[a:b] for a, b in pieces], amp, pieces, latency - 14, "m")
                self.assertEqual(found.samples, latency)
                self.assertLess(found.error, 0.01)
        with self.subTest("a recording through another cabinet is not timed by it"):
            amp = amplifier(di, 0, CABINET_40, 6)
            self.assertIsNone(recording_pair.lined_up([played[a:b] for a, b in pieces], amp, pieces, -14, "m"))

    @unittest.skipUnless(os.environ.get("KORVALIN_CAPTURE"), "needs korvalin-capture, built where lilv is")
    def test_on_riffs_through_the_reference_amplifier_the_built_in_models_time_the_delay_to_the_sample(self):
        # Riffs once gave -29 to -233 samples on zero-latency captures; the DI alone still leaves them early.
        other_cabinet = ("--control", "c_model=3", "--control", "t_model=1", "--control", "Drive=0.8")
        for setting, patch, seed, controls in (("lead", "clean", 11, ()), ("lead", "steel", 14, ()),
                                               ("clean", "jazz", 12, ()), ("lead", "steel", 14, other_cabinet)):
            riffs = instrument_material.fluid_riffs(patch, seed, 60)
            audiofile.write(self.dir / "riffs.wav", RATE, riffs)
            subprocess.run([os.environ["KORVALIN_CAPTURE"], "--setting", setting, "--input",
                            str(self.dir / "riffs.wav"), "--output", str(self.dir / "captured.wav"), *controls],
                           check=True, capture_output=True)
            captured = audiofile.read(self.dir / "captured.wav")[1][0]
            for latency, polarity in ((0, 1), (300, -1)):
                with self.subTest(setting=setting, patch=patch, controls=controls, latency=latency):
                    late = polarity * np.concatenate((np.zeros(latency, np.float32),
                                                      captured[:len(captured) - latency]))
                    found = korvalin_train.estimated_delay(riffs, late, RATE)
                    if controls:
                        # No built-in model plays that amplifier closely, so none may time it.
                        self.assertIsInstance(found, recording_pair.Delay)
                        continue
                    self.assertIsInstance(found, recording_pair.ModelDelay)
                    self.assertRemovesAtMostTheDelay(found.samples, latency, LINED_UP_SLACK)
                    self.assertRemovesAtMostTheDelay(recording_pair.delay(riffs, late).samples, latency, RIFF_SLACK)

    def test_refuses_to_guess_a_delay_when_the_recording_does_not_follow_the_di(self):
        noise = np.random.default_rng(1).standard_normal(4 * RATE)
        with self.assertRaisesRegex(recording_pair.PairError, "give the delay with --delay"):
            recording_pair.delay(guitar_like(4).astype(np.float64), noise)

    def test_removes_a_delay_in_either_direction(self):
        di = guitar_like(2)
        amp = amplifier(di, latency=50)
        for given in (50, 0, -7):
            with self.subTest(given=given):
                x, y = recording_pair.aligned(di, amp, given)
                kept = len(di) - abs(given)
                np.testing.assert_array_equal(x, di[max(-given, 0):][:kept])
                np.testing.assert_array_equal(y, amp[max(given, 0):][:kept])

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

    def test_starts_from_the_built_in_model_that_plays_nearer_the_recording_at_the_alignment_it_trains_at(self):
        di = guitar_like(6)
        audiofile.write(self.dir / "played.wav", RATE, di)
        cases = [  # the built-in model rendered, turned over or not, the delay by hand or found
            ("clean", 1, ("--delay", "0")), ("lead", 1, ("--delay", "0")), ("lead", -1, ("--delay", "0")),
            # A delay found a few samples early once made the lead look further from itself than the clean.
            ("lead", 1, ()), ("lead", -1, ())]
        names = {"clean": "ridod_clean_p0088.json", "lead": "ridod_fullD_p0153.json"}
        for channel, polarity, delay in cases:
            with self.subTest(channel=channel, polarity=polarity, delay=delay):
                # The built-in model itself, at the panel's defaults, stands in for the amplifier.
                subprocess.run([os.environ["KORVALIN_RENDER"], "--channel", channel, "--float",
                                str(self.dir / "played.wav"), str(self.dir / "amp.wav")], check=True)
                amp = polarity * audiofile.read(self.dir / "amp.wav")[1][0]
                result = self.train(di, amp, "--steps", "1", *delay)
                self.assertEqual(result.returncode, 0, result.stderr)
                found = re.search(r"Starting from the built-in model (\S+) \(ESR (\d+\.\d)%", result.stdout)
                self.assertIsNotNone(found, result.stdout)
                self.assertEqual(found.group(1), names[channel])
                self.assertLess(float(found.group(2)), 0.1)
                if not delay:
                    self.assertIn(f"where the built-in model {names[channel]} lines up with the recording", result.stdout)
                self.assertEqual("The recording is upside down against it" in result.stdout, polarity < 0,
                                 result.stdout)
                self.assertEqual("against the recording as given (turned over, as the model was trained)" in
                                 result.stdout, polarity < 0)

    def test_a_short_training_writes_a_model_file_that_the_plug_in_loads_and_plays(self):
        di = guitar_like(4)
        result = self.train(di, amplifier(di, latency=120), "--steps", "3", "--plots", str(self.dir / "plots"))
        self.assertEqual(result.returncode, 0, result.stderr)
        found = re.search(r"Removed a delay of (-?\d+) samples", result.stdout)
        self.assertIsNotNone(found, result.stdout)
        self.assertRemovesAtMostTheDelay(int(found.group(1)), 120)
        self.assertIn("dB above the noise of the estimate", result.stdout)
        self.assertRegex(result.stdout, r"Error against the recording: \d+\.\d\d% \(ESR\)")
        self.assertRegex(result.stdout, r"(Kept epoch 1 of the 1 trained|No epoch of the 1 trained bettered)")
        self.assertTrue((self.dir / "plots" / "training.png").stat().st_size > 0)
        self.assertTrue((self.dir / "plots" / "validation.png").stat().st_size > 0)

        rendered = self.dir / "rendered.wav"
        played = subprocess.run([os.environ["KORVALIN_RENDER"], "--model", str(self.dir / "model.json"), "--float",
                                 str(self.dir / "di.wav"), str(rendered)], capture_output=True, text=True)
        self.assertEqual(played.returncode, 0, played.stderr)
        output = audiofile.read(rendered)[1][0]
        self.assertEqual(len(output), len(di))
        self.assertTrue(np.all(np.isfinite(output)))
        self.assertGreater(np.sqrt(np.mean(output.astype(np.float64) ** 2)), 1e-4)


class TrainerRuns(temporary_folder.TestCase):
    """Runs a user can leave: checkpoints, --minutes, progress, and validation spread over the playing."""

    def setUp(self):
        super().setUp()
        di = guitar_like(4)
        self.x, self.y = trainer.staged(di, amplifier(di), 0.0)

    def session(self, **options):
        half = len(self.x) // 2
        return trainer.Trainer([(self.x, self.y, [(0, half)])], [(self.x, self.y, [(half, len(self.x))])],
                               segment=2048, batch=4, **options)

    def test_a_run_gone_on_from_its_checkpoint_ends_where_one_that_never_stopped_does(self):
        whole = self.session()
        whole.train(3)
        cut = self.session()
        cut.train(3, max_steps=2 * cut.steps_per_epoch(), checkpoint=self.dir / "run.checkpoint")
        self.assertEqual(cut.stopped, "steps")
        resumed = self.session()
        resumed.resume(self.dir / "run.checkpoint")
        self.assertEqual(resumed.epochs_done, 2)
        resumed.train(3)
        self.assertEqual(resumed.stopped, "epochs")
        self.assertEqual([h[0] for h in resumed.history], [0, 1, 2, 3])
        for name, value in whole.net.state_dict().items():
            torch.testing.assert_close(resumed.net.state_dict()[name], value, rtol=0, atol=0, msg=name)
        self.assertEqual(resumed.best[2], whole.best[2])

    def test_a_checkpoint_of_another_run_or_that_is_none_is_refused_by_name_and_runs_nothing(self):
        self.session().train(1, checkpoint=self.dir / "run.checkpoint")
        whole = (self.dir / "run.checkpoint").read_bytes()
        marker = self.dir / "ran"

        class Payload:  # what a planted file would do when unpickled
            def __reduce__(self):
                return (pathlib.Path.touch, (marker,))

        planted = self.dir / "planted.checkpoint"
        torch.save({"fingerprint": {}, "net": Payload()}, planted)
        (self.dir / "pickled.checkpoint").write_bytes(pickle.dumps(Payload()))
        (self.dir / "garbage.checkpoint").write_bytes(b"\x00not a checkpoint" * 10)
        (self.dir / "truncated.checkpoint").write_bytes(whole[:len(whole) // 2])
        torch.save({"weights": torch.zeros(3)}, self.dir / "foreign.checkpoint")
        os.mkfifo(self.dir / "pipe.checkpoint")
        cases = [  # the session to resume, the checkpoint, what the refusal says
            (self.session(), planted, "not a checkpoint of korvalin-train, which holds strings and tensors only"),
            (self.session(), self.dir / "pickled.checkpoint", "not a checkpoint of korvalin-train"),
            (self.session(), self.dir / "garbage.checkpoint", "it is damaged, or not a checkpoint"),
            (self.session(), self.dir / "truncated.checkpoint", "it is damaged, or not a checkpoint"),
            (self.session(), self.dir / "foreign.checkpoint", "it is not a checkpoint of korvalin-train"),
            (self.session(), self.dir / "pipe.checkpoint", "it is a FIFO, not a regular file"),
            (self.session(seed=2), self.dir / "run.checkpoint", "is of another run"),
            (trainer.Trainer([(self.x * 2, self.y)], [], segment=2048, batch=4), self.dir / "run.checkpoint",
             "is of another run"),
        ]
        for session, path, reason in cases:
            with self.subTest(path.name, reason=reason):
                with self.assertRaises(trainer.CheckpointError) as refused:
                    session.resume(path)
                self.assertIn(str(path), str(refused.exception))
                self.assertIn(reason, str(refused.exception))
        self.assertFalse(marker.exists())

    def test_a_falling_rate_goes_down_geometrically_to_a_tenth_over_the_planned_epochs(self):
        session = self.session(rate=1e-3)
        rates = []
        step = session.step
        session.step = lambda indices: rates.append(session.optimiser.param_groups[0]["lr"]) or step(indices)
        session.train(3)
        steps = 3 * session.steps_per_epoch()
        self.assertEqual(len(rates), steps)
        expected = 1e-3 * trainer.FALL_TO ** (np.arange(steps) / steps)
        np.testing.assert_allclose(rates, expected, rtol=1e-12)

    def test_a_run_stops_once_the_validation_has_not_improved_for_its_patience(self):
        for epochs, stopped_after in ((8, 2), (20, 5)):  # two epochs, or a quarter of the run where that is more
            with self.subTest(epochs=epochs):
                session = self.session(rate=0.0, patience=2)  # the weights never move: nothing ever improves
                session.train(epochs)
                self.assertEqual((session.stopped, session.epochs_done, session.best[2]), ("patience", stopped_after, 0))

    def test_minutes_stop_within_the_epoch_and_keep_the_best_weights(self):
        session = self.session()
        steps = []
        step = session.step
        session.step = lambda indices: steps.append(1) or step(indices)
        session.train(minutes=1e-6)
        self.assertEqual(len(steps), 1)
        self.assertEqual(session.stopped, "minutes")
        self.assertEqual([h[0] for h in session.history], [0, 1])
        self.assertLessEqual(session.best[0], session.history[0][2])

    def test_progress_without_a_terminal_is_one_line_an_epoch_with_the_time_left(self):
        log = io.StringIO()
        self.session().train(2, progress=trainer.Progress(log))
        lines = log.getvalue().splitlines()
        self.assertEqual(len(lines), 2, lines)
        for line in lines:
            self.assertRegex(line, r"epoch \d/2: loss \d\.\d+, validation ESR \d+\.\d\d%.* left$")

    def test_validation_is_spread_over_the_playing(self):
        length = 60 * RATE + 123
        training, validation = korvalin_train.blocks(length, RATE)
        held = sum(b - a for a, b in validation)
        self.assertAlmostEqual(held / length, 1 / 7, delta=0.02)
        self.assertLess(validation[0][0], 0.1 * length)
        self.assertGreater(validation[-1][1], 0.9 * length)
        self.assertEqual(sum(b - a for a, b in training) + held, length)
        for (a, b), (c, d) in zip(sorted(training + validation), sorted(training + validation)[1:]):
            self.assertEqual(b, c)


class AudioFiles(temporary_folder.TestCase):
    """What the trainer reads and writes: every format the renderer reads, at full scale, and nothing it
    must not touch."""

    def test_reads_every_format_the_renderer_reads_at_its_full_scale(self):
        values = np.array([[0.0, 0.5, -0.5, -1.0, 0.25, 1 / 128], [0.75, -0.25, 0.125, -0.875, 0.5, -1 / 64]],
                          np.float32)  # full scale down, and steps of 8 bits: each format holds them exactly
        cases = [  # container, sample format, extension: every one holds these values exactly
            ("WAV", "PCM_U8", "wav"), ("WAV", "PCM_16", "wav"), ("WAV", "PCM_24", "wav"), ("WAV", "PCM_32", "wav"),
            ("WAV", "FLOAT", "wav"), ("WAV", "DOUBLE", "wav"), ("WAVEX", "PCM_24", "wav"), ("RF64", "FLOAT", "wav"),
            ("AIFF", "PCM_16", "aiff"), ("AIFF", "PCM_24", "aiff"), ("AIFF", "FLOAT", "aiff"), ("FLAC", "PCM_16", "flac"),
            ("FLAC", "PCM_24", "flac")]
        for container, sample_format, extension in cases:
            with self.subTest(container=container, sample_format=sample_format):
                path = self.dir / f"{container}_{sample_format}.{extension}"
                soundfile.write(path, values.T, 48000, sample_format, format=container)
                rate, samples = audiofile.read(path)
                self.assertEqual(rate, 48000)
                np.testing.assert_array_equal(samples, values)
                self.assertEqual(samples.dtype, np.float32)

    def test_refuses_by_name_what_it_does_not_read_and_never_waits_on_a_fifo(self):
        soundfile.write(self.dir / "song.ogg", np.zeros(4410, np.float32), 44100, format="OGG")
        (self.dir / "text.wav").write_text("not audio")
        os.mkfifo(self.dir / "pipe.wav")  # nothing writes to it: an open that blocks waits for ever
        for name, reason in (("song.ogg", "it is OGG (OGG Container format), not WAV, RF64, AIFF or FLAC"),
                             ("text.wav", "cannot read"), ("pipe.wav", "it is a FIFO, not a regular file"),
                             ("missing.wav", "No such file or directory"), (".", "it is a folder, not a regular file")):
            with self.subTest(name):
                with self.assertRaises(audiofile.AudioFileError) as refused:
                    audiofile.read(self.dir / name)
                self.assertIn(str(self.dir / name), str(refused.exception))
                self.assertIn(reason, str(refused.exception))

    def test_writes_through_a_temporary_file_and_never_over_an_input(self):
        source = self.dir / "in.wav"
        audiofile.write(source, RATE, np.ones(10, np.float32))
        os.symlink("in.wav", self.dir / "link.wav")
        os.link(source, self.dir / "hard.wav")
        (self.dir / "out.wav").write_bytes(b"an earlier take")
        for output in ("in.wav", "./in.wav", "link.wav", "hard.wav"):
            with self.subTest(output):
                with self.assertRaisesRegex(audiofile.AudioFileError, "it is the input file"):
                    audiofile.write(self.dir / output, RATE, np.zeros(10, np.float32), inputs=[source])
        with self.assertRaisesRegex(audiofile.AudioFileError, "cannot write .*: it is a folder"):
            audiofile.write(self.dir, RATE, np.zeros(10, np.float32))

        def failing(temporary):
            pathlib.Path(temporary).write_bytes(b"half")
            raise OSError(28, "No space left on device")
        with self.assertRaisesRegex(audiofile.AudioFileError, "No space left on device"):
            audiofile.write_through(self.dir / "out.wav", failing)
        self.assertEqual((self.dir / "out.wav").read_bytes(), b"an earlier take")
        np.testing.assert_array_equal(audiofile.read(source)[1][0], np.ones(10, np.float32))
        self.assertEqual(sorted(p.name for p in self.dir.iterdir()), ["hard.wav", "in.wav", "link.wav", "out.wav"])


class Stopping(temporary_folder.TestCase):
    """How a run ends: Ctrl-C and --minutes each say so, with what the model file holds and how to go on."""

    def setUp(self):
        super().setUp()
        di = guitar_like(12)
        audiofile.write(self.dir / "di.wav", RATE, di)
        audiofile.write(self.dir / "amp.wav", RATE, amplifier(di))
        self.command = [str(TOOLS / "korvalin-train"), "di.wav", "amp.wav", "-o", "amp", "--threads", str(THREADS),
                        "--delay", "0"]

    def test_ctrl_c_writes_the_best_so_far_says_how_to_go_on_and_ends_with_status_130(self):
        # Ctrl-C reaches it as from a terminal even where this test runs with SIGINT ignored (in the background).
        run = subprocess.Popen(self.command + ["--epochs", "50"], cwd=self.dir, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True,
                               preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
        for line in run.stderr:  # one line an epoch, off a terminal
            if "epoch 1/50:" in line:
                break
        run.send_signal(signal.SIGINT)
        out, err = run.communicate(timeout=600)
        self.assertEqual(run.returncode, 130, err)
        stop = out.strip().splitlines()[-1]
        self.assertRegex(stop, r"^Stopped by Ctrl-C after epoch \d+ of 50: amp\.nam holds the best so far, epoch \d+ "
                               r"\(\d+\.\d\d% validation ESR\)\. To go on: korvalin-train di\.wav amp\.wav -o amp "
                               r"--threads 2 --delay 0 --epochs 50 --resume$")
        self.assertTrue((self.dir / "amp.nam").is_file())
        again = subprocess.run(stop.split("To go on: ")[1].replace("korvalin-train", str(TOOLS / "korvalin-train"), 1)
                               .split() + ["--steps", "1"], cwd=self.dir, capture_output=True, text=True, timeout=600)
        self.assertEqual(again.returncode, 0, again.stderr)
        self.assertIn("Going on from amp.nam.checkpoint after epoch", again.stdout)

    def test_a_run_that_ends_by_its_minutes_says_so_and_how_to_train_longer(self):
        result = subprocess.run(self.command + ["--minutes", "0.05"], cwd=self.dir, capture_output=True, text=True,
                                timeout=600)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertRegex(result.stdout.strip().splitlines()[-1],
                         r"^Stopped when the 0\.05 minutes of --minutes had passed, after epoch \d+: amp\.nam holds the "
                         r"best, epoch \d+ \(\d+\.\d\d% validation ESR\)\. To train longer: korvalin-train di\.wav "
                         r"amp\.wav -o amp --threads 2 --delay 0 --minutes 0\.15 --resume$")


class Verdict(unittest.TestCase):
    """The verdict's figures against plain signals whose answers are known."""

    def test_a_model_playing_late_is_said_to_and_lined_up_it_would_match(self):
        target = guitar_like(2).astype(np.float32)
        for lag in (0, 7, 32):
            with self.subTest(lag=lag):
                output = np.concatenate((np.zeros(lag, np.float32), target[:len(target) - lag]))
                judged = verdict.measure([output], [target], RATE)
                self.assertEqual(judged.late, lag)
                self.assertLess(judged.esr_lined_up, 1e-3)
                self.assertEqual(judged.esr > 0.05, lag > 0)
                self.assertIn("on time" if lag == 0 else f"It plays {lag} samples", " ".join(judged.lines()))

    def test_fizz_rumble_and_level_are_measured_against_the_amplifiers(self):
        t = np.arange(2 * RATE) / RATE
        target = (0.3 * np.sin(2 * np.pi * 220 * t) + 0.1 * np.sin(2 * np.pi * 1000 * t)).astype(np.float32)
        fizz = (target + 0.01 * np.sin(2 * np.pi * 15000 * t)).astype(np.float32)
        rumble = (target + 0.05 * np.sin(2 * np.pi * 30 * t)).astype(np.float32)
        clean = verdict.measure([target], [target], RATE)
        self.assertEqual(clean.treble_db[0], clean.treble_db[1])
        self.assertLess(verdict.measure([fizz], [target], RATE).treble_db[0], clean.treble_db[1] - 10)
        self.assertLess(verdict.measure([rumble], [target], RATE).rumble_db[0], clean.rumble_db[1] - 10)
        self.assertAlmostEqual(verdict.measure([2 * target], [target], RATE).level_db, 6.02, places=2)
        self.assertIn("very close", " ".join(verdict.measure([target * 1.01], [target], RATE).lines()))
        self.assertIn("audible", " ".join(verdict.measure([target * 1.5], [target], RATE).lines()))


class StandardSignal(temporary_folder.TestCase):
    """The standard reamp signal: the same bytes every run, recognised by its content, and its clicks
    give the delay to the sample."""

    @classmethod
    def setUpClass(cls):
        cls.signal = reamp_signal.signal()
        cls.shape = reamp_signal.identify(cls.signal, RATE)

    def test_it_is_recognised_by_its_content_and_nothing_else_is(self):
        self.assertIsNotNone(self.shape)
        self.assertAlmostEqual(self.shape.length / RATE, 180, delta=10)
        sixteen_bits = (np.round(self.signal * 32767) / 32767).astype(np.float32)
        self.assertIsNotNone(reamp_signal.identify(sixteen_bits, RATE))
        other = self.signal.copy()
        other[self.shape.section("sweeps").start + 1000] += 0.1
        self.assertIsNone(reamp_signal.identify(other, RATE))
        self.assertIsNone(reamp_signal.identify(self.signal[:-1], RATE))
        self.assertIsNone(reamp_signal.identify(guitar_like(4), RATE))

    def test_its_clicks_give_the_delay_to_the_sample_whatever_the_latency_or_the_polarity(self):
        for latency in (0, 7, 300, 1000):
            for polarity in (1, -1):
                with self.subTest(latency=latency, polarity=polarity):
                    found = reamp_signal.click_delay(self.shape, polarity * amplifier(self.signal, latency))
                    self.assertEqual((found.samples, found.drift, found.early, found.polarity), (latency, 0, 0, polarity))
                    self.assertIn("exact to the sample", found.describe())
                    self.assertIn("upside down against the DI" if polarity < 0 else "the DI's way up", found.describe())
        with self.subTest("in the noise of an analogue recording"):
            noise = 1e-3 * np.random.default_rng(3).standard_normal(len(self.signal))
            found = reamp_signal.click_delay(self.shape, amplifier(self.signal, 300) + noise.astype(np.float32))
            self.assertRemovesAtMostTheDelay(found.samples, 300)
            self.assertGreater(found.early, 0)
            self.assertIn(f"set {found.early} samples early", found.describe())

    def assertRemovesAtMostTheDelay(self, found, lag):
        self.assertLessEqual(found, lag)
        self.assertGreaterEqual(found, lag - 16)

    def test_the_drift_between_two_clocks_is_found_and_undone(self):
        # A recorder whose clock runs 20 ppm slow takes the played signal 20 ppm longer; its input, like
        # every interface's, holds nothing above the audio band.
        recorded = scipy.signal.lfilter(*scipy.signal.butter(8, 15000, fs=RATE), amplifier(self.signal, 300))
        time = np.arange(len(recorded)) / (1 + 2e-5)
        slow = np.interp(time, np.arange(len(recorded)), recorded).astype(np.float32)
        found = reamp_signal.click_delay(self.shape, slow)
        span = self.shape.clicks("end clicks")[0] - self.shape.clicks("start clicks")[0]
        self.assertEqual(found.samples, 300)
        self.assertAlmostEqual(found.drift, 2e-5 * span, delta=1.5)
        self.assertIn("resampled", found.describe())
        again = reamp_signal.click_delay(self.shape, reamp_signal.undrift(slow, self.shape, found))
        self.assertLess(abs(again.drift), reamp_signal.DRIFT_LIMIT)
        self.assertRemovesAtMostTheDelay(again.samples, 300)

    def test_written_twice_it_is_the_same_bytes_and_at_48_khz_it_is_that_rate(self):
        def write(name, *rate):
            result = subprocess.run([str(TOOLS / "korvalin-train"), "--write-signal", str(self.dir / name), *rate],
                                    capture_output=True, text=True, timeout=600)
            self.assertEqual(result.returncode, 0, result.stderr)
            return (self.dir / name).read_bytes()
        first = write("first.wav")
        self.assertEqual(first, write("second.wav"))
        np.testing.assert_array_equal(audiofile.read(self.dir / "first.wav")[1][0], self.signal)
        write("48k.wav", "--rate", "48000")
        rate, samples = audiofile.read(self.dir / "48k.wav")
        self.assertEqual(rate, 48000)
        self.assertIsNotNone(reamp_signal.identify(samples[0], 48000))

    def test_a_short_training_on_it_validates_on_its_held_out_riffs_and_gives_a_verdict(self):
        audiofile.write(self.dir / "di.wav", RATE, self.signal)
        audiofile.write(self.dir / "amp.wav", RATE, -0.3 * amplifier(self.signal, 300))  # an inverting amplifier
        result = run_tool(self.dir / "di.wav", self.dir / "amp.wav", "-o", self.dir / "model.nam", "--steps", "2",
                          "--threads", THREADS, "--plots", self.dir / "plots")
        self.assertEqual(result.returncode, 0, result.stderr)
        lines = result.stdout.splitlines()
        delay = next(line for line in lines if "its clicks give" in line)
        self.assertIn("its clicks give a delay of 300 samples (6.8 ms), exact to the sample", delay)
        self.assertIn("The recording is upside down against the DI", delay)
        verdict_first = next(line for line in lines if line.startswith("The model on the validation material"))
        self.assertEqual(verdict_first, "The model on the validation material against the recording as given (upside "
                                        "down against the DI, as the model plays it), less the 300 samples of delay:")
        for said in ("validating on 20.0 s (the held-out riffs at its end)", "Error against the recording:",
                     "Energy above 11 kHz", "Energy below 60 Hz", "Level:", "Wrote "):
            self.assertIn(said, result.stdout)
        offset = re.search(r"Offset on silence: (\S+) \(", result.stdout)
        self.assertLessEqual(abs(float(offset.group(1))), 1e-5)
        self.assertRegex(result.stdout, r"Kept epoch 1 of the 1 trained")
        self.assertTrue((self.dir / "model.nam.checkpoint").is_file())
        for plot in ("training.png", "validation.png"):
            self.assertGreater((self.dir / "plots" / plot).stat().st_size, 0)


if __name__ == "__main__":
    unittest.main()
