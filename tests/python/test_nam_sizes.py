"""korvalin-train's .nam sizes: the format trainer's shapes, a short training written as a .nam file that
reads back into the network that was trained and that the plug-in's renderer plays as that network,
going on from such a file, and the outputs it refuses."""

import json
import os
import re
import subprocess
import unittest

import numpy as np

from korvalin import nam_network
from korvalin import audiofile

import nam_sizes
import temporary_folder
import trainer

from test_korvalin_train import RATE, THREADS, TOOLS, amplifier, guitar_like

OCTAVES = [2 ** k for k in range(10)]
# The format trainer's sizes: array 1's channels, head size and dilations, array 2's channels and dilations.
DOCUMENTED = {"nam-standard": (16, 8, OCTAVES, 8, OCTAVES),
              "nam-lite": (12, 6, OCTAVES[:7], 6, [128, 256, 512] + OCTAVES),
              "nam-feather": (8, 4, OCTAVES[:7], 4, [128, 256, 512] + OCTAVES),
              "nam-nano": (4, 2, OCTAVES[:7], 2, [128, 256, 512] + OCTAVES)}


def documented_layers(size):
    channels, head, first, second_channels, second = DOCUMENTED[size]
    common = {"condition_size": 1, "kernel_size": 3, "activation": "Tanh", "gated": False}
    return [dict(common, input_size=1, channels=channels, head_size=head, dilations=first, head_bias=False),
            dict(common, input_size=channels, channels=second_channels, head_size=1, dilations=second,
                 head_bias=True)]


def material(seconds=2):
    di = guitar_like(seconds)
    return di, amplifier(di)


class NamSizes(temporary_folder.TestCase):
    def run_tool(self, di, amp, *arguments, rates=(RATE, RATE)):
        paths = self.dir / "di.wav", self.dir / "amp.wav"
        audiofile.write(paths[0], rates[0], di)
        audiofile.write(paths[1], rates[1], amp)
        return subprocess.run([str(TOOLS / "korvalin-train"), *map(str, paths), "--threads", str(THREADS), *arguments],
                              capture_output=True, text=True, timeout=600)

    def test_each_size_writes_the_documented_shape_playing_the_raw_di_as_the_trained_network_plays_it(self):
        # The network trained sees the DI after the panel's gain, at unit energy, and gives the recording
        # before the master, at unit energy; the file's network takes the DI and gives the recording.
        di, amp = material()
        level_adjust = 4.0  # folded into the file as well, which has no level factor of its own
        x, y = trainer.staged(di, amp, level_adjust)
        for size in DOCUMENTED:
            with self.subTest(size=size):
                session = nam_sizes.NamTrainer([(x, y)], [], size, level_adjust=level_adjust)
                session.train(1, max_steps=1)
                model = json.loads(session.nam_text(RATE, "amp", 0.25, 7, "given by hand"))
                self.assertEqual(model["config"]["layers"], documented_layers(size))
                self.assertEqual(model["config"]["head_scale"], 0.02)
                self.assertEqual(model["weights"][-1], 0.02)
                net = nam_network.read_nam(model)[0]
                self.assertEqual(net.receptive_field, 4093)
                trained = nam_network.run(session.net, x / session.input_scale)
                expected = trained * session.target_scale * trainer.output_level(level_adjust)
                np.testing.assert_allclose(nam_network.run(net, di), expected, rtol=1e-4,
                                           atol=1e-5 * np.max(np.abs(expected)))

    def test_a_short_training_of_the_default_size_writes_a_nam_file_with_what_the_training_knows(self):
        di, amp = material(4)
        result = self.run_tool(di, amplifier(di, latency=120), "--steps", "3", "-o", str(self.dir / "my amp"),
                               "--plots", str(self.dir / "plots"))
        self.assertEqual(result.returncode, 0, result.stderr)
        path = self.dir / "my amp.nam"
        self.assertIn(f"Wrote {path}.", result.stdout)
        model = json.loads(path.read_text(encoding="ascii"))
        self.assertRegex(model["version"], r"^0\.5\.\d+$")
        self.assertEqual(model["architecture"], "WaveNet")
        self.assertEqual(model["sample_rate"], RATE)
        self.assertEqual(model["config"]["layers"], documented_layers("nam-standard"))
        net = nam_network.read_nam(model)[0]
        self.assertEqual(net.weight_count(), len(model["weights"]))
        # At the panel's defaults the plug-in plays a capture's network on the raw DI, settled on silence.
        rendered = self.dir / "rendered.wav"
        played = subprocess.run([os.environ["KORVALIN_RENDER"], "--model", str(path), "--float",
                                 str(self.dir / "di.wav"), str(rendered)], capture_output=True, text=True)
        self.assertEqual(played.returncode, 0, played.stderr)
        silence = np.zeros(net.receptive_field)
        expected = nam_network.run(net, np.concatenate((silence, di.astype(np.float64))))[silence.size:]
        output = audiofile.read(rendered)[1][0]
        self.assertGreater(np.sqrt(np.mean(expected ** 2)), 1e-4)
        self.assertLessEqual(np.max(np.abs(output - expected)), 1e-4 * np.max(np.abs(expected)))

        metadata = model["metadata"]
        self.assertEqual(metadata["name"], "my amp")
        self.assertEqual(set(metadata["date"]), {"year", "month", "day", "hour", "minute", "second"})
        training = metadata["training"]
        self.assertEqual(training["trainer"]["name"], "korvalin-train")
        self.assertRegex(training["trainer"]["version"], r"^\d+\.\d+\.\d+$")
        self.assertEqual(training["size"], "nam-standard")
        printed = re.search(r"\((\d+\.\d\d)% validation ESR\)", result.stdout)
        self.assertEqual(f"{100 * training['validation_esr']:.2f}", printed.group(1))
        removed = re.search(r"Removed a delay of (-?\d+) samples", result.stdout)
        self.assertEqual(training["delay_removed_samples"], int(removed.group(1)))
        self.assertIn(training["delay"], result.stdout)
        self.assertIn("above the noise of the estimate", training["delay"])
        self.assertIn("10 dB", training["levels"])
        self.assertTrue((self.dir / "plots" / "validation.png").stat().st_size > 0)

    def test_a_pair_recorded_at_48_khz_trains_into_a_file_that_says_so(self):
        di = guitar_like(3)
        amp = amplifier(di, latency=48)
        result = self.run_tool(di, amp, "--steps", "1", "--delay", "48", "-o", str(self.dir / "amp48"),
                               rates=(48000, 48000))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("Removed a delay of 48 samples (1.0 ms), as given.", result.stdout)
        self.assertEqual(json.loads((self.dir / "amp48.nam").read_text())["sample_rate"], 48000)
        refused = self.run_tool(di, amp, "--steps", "1", "-o", str(self.dir / "mixed"), rates=(48000, RATE))
        self.assertEqual(refused.returncode, 2, refused.stderr)
        self.assertIn("the DI is at 48000 Hz and the amplifier recording at 44100 Hz", refused.stderr)

    def test_training_goes_on_from_a_written_nam_file_where_it_left_off(self):
        di, amp = material()
        x, y = trainer.staged(di, amp, 0.0)
        first = nam_sizes.NamTrainer([(x, y)], [], "nam-feather")
        first.train(1, max_steps=2)
        text = first.nam_text(RATE, "amp", 0.1, 0, "given by hand")
        again = nam_sizes.NamTrainer([(x * 0.5, y * 2.0)], [], "nam-feather", seed=9, start_from=text)
        expected = nam_network.run(first.capture(), di)
        np.testing.assert_allclose(nam_network.run(again.capture(), di), expected, rtol=1e-4,
                                   atol=1e-6 * np.max(np.abs(expected)))
        for name, other in (("another size", nam_sizes.NamTrainer([(x, y)], [], "nam-nano").nam_text(
                RATE, "amp", 0.1, 0, "given by hand")), ("not a .nam file", '{"version": "0.5.4"}')):
            with self.subTest(name), self.assertRaisesRegex(ValueError, "the model to start from"):
                nam_sizes.NamTrainer([(x, y)], [], "nam-feather", start_from=other)

    def test_refuses_an_output_of_another_kind_than_the_size_writes_naming_both(self):
        di, amp = material()
        cases = [  # arguments, what the refusal says
            (["-o", "amp.json"], ["nam-standard", "amp.json", "-o amp.nam"]),
            (["--size", "nam-nano", "-o", "amp.json"], ["nam-nano", "amp.json", "-o amp.nam"]),
            (["--size", "standard", "-o", "amp.nam"], ["standard", "amp.nam", "-o amp.json"]),
            (["--size", "large", "-o", "amp.NAM"], ["large", "amp.NAM", "-o amp.json"]),
            (["--size", "nam-lite", "--level-adjust", "2", "-o", "amp.nam"], ["--level-adjust", "nam-lite"]),
        ]
        for arguments, said in cases:
            with self.subTest(arguments=arguments):
                result = self.run_tool(di, amp, "--steps", "1", *arguments[:-1], str(self.dir / arguments[-1]))
                self.assertEqual(result.returncode, 2, result.stderr)
                for text in said:
                    self.assertIn(text, result.stderr)
                self.assertEqual(sorted(p.name for p in self.dir.iterdir()), ["amp.wav", "di.wav"])


if __name__ == "__main__":
    unittest.main()
