"""The amplifier at host rates other than its model's, through korvalin-render, whose output lines up
with its input: sines and sweeps through models that pass their input through come back at their level
and frequency with aliases and images below the rate bridge's limit, and the demo phrase, taken offline
to another rate and back, sounds as at the model's rate. Every reference is the input itself or a render
at the model's rate, taken between rates by an offline converter far cleaner than the bridge
(korvalin.rates.resample).

Run by CTest with the paths of the built tools in KORVALIN_RENDER and KORVALIN_DEMO_PHRASE. Prints every
figure it checks."""

import os
import subprocess
import sys
import unittest
from pathlib import Path

import numpy as np

from korvalin import audiofile, rates, sound

import temporary_folder

RENDER = os.environ["KORVALIN_RENDER"]
DEMO_PHRASE = os.environ["KORVALIN_DEMO_PHRASE"]
CAPTURE = Path(__file__).resolve().parent.parent / "fixtures" / "nam" / "lead_capture_standard.nam"

# Every rate a host offers, from 8 to 192 kHz.
HOST_RATES = (8000, 11025, 22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000)
# Each model that passes its input through, at its rate, with the knobs that leave the input as it is.
MODELS = {"ours": (rates.IDENTITY_MODEL, 44100, ("--clean-gain", "0", "--master", "0")),
          "capture": (rates.IDENTITY_CAPTURE, 48000, ())}

# The level from 20 Hz to the bridge's band edge, as the bridge's own tests hold it: the bridge is flat
# within 0.02 dB (bench/rate/README.md; the sweep here finds 0.022 dB between the bench's sines), and a
# fault such as a cutoff too low loses whole decibels at the band edge.
LEVEL_DB = 0.05
# The most the output's phase may be off the input's, in radians: the render lines its output up with its
# input, so a sine or a sweep comes back in step with it at the same frequency.
PHASE = 1e-3
# The bridge's limit for aliases and images (bench/rate/README.md).
ALIAS_DB = -80.0

# The demo phrase's goals against the render at the model's rate: error-to-signal ratios.
CLEAN_ESR = 0.001
LEAD_ESR = 0.01
LEAD = ("--channel", "lead", "--lead-gain", "14")


def fit_sine(samples, frequency, rate, first):
    """(amplitude, phase against sin(2 pi f t), RMS of the rest) of a least-squares sine at `frequency`,
    sample n lying at time (n + first) / rate."""
    angle = 2 * np.pi * frequency * (np.arange(len(samples)) + first) / rate
    basis = np.stack([np.sin(angle), np.cos(angle)], axis=1)
    (a, b), *_ = np.linalg.lstsq(basis, samples, rcond=None)
    rest = samples - basis @ [a, b]
    return np.hypot(a, b), np.arctan2(b, a), np.sqrt(np.mean(rest ** 2))


def db_against_sine(rms, amplitude):
    return 20 * np.log10(max(rms, 1e-30) / (amplitude / np.sqrt(2)))


class RateSound(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = temporary_folder.temporary_folder()
        folder = cls.folder.__enter__()
        cls.models = {}
        for name, (text, model_rate, knobs) in MODELS.items():
            path = folder / ("identity.json" if name == "ours" else "identity.nam")
            path.write_text(text)
            cls.models[name] = (("--model", path, *knobs), model_rate)

    @classmethod
    def tearDownClass(cls):
        cls.folder.__exit__(None, None, None)

    def each_other_rate(self):
        """(model's name, its render options, its rate, a host rate) for every host rate but the model's."""
        for name, (options, model_rate) in self.models.items():
            for rate in HOST_RATES:
                if rate != model_rate:
                    yield name, options, model_rate, rate

    def test_sines_come_back_at_their_level_and_frequency_and_none_folds_in_from_above_the_band(self):
        amplitude = 0.5
        for name, options, model_rate, rate in self.each_other_rate():
            edge = rates.band_edge(rate, model_rate)
            t = np.arange(rate) / rate
            for frequency in (100.0, 1000.0, 0.95 * edge):
                with self.subTest(model=name, rate=rate, frequency=frequency):
                    out = rates.render(RENDER, amplitude * np.sin(2 * np.pi * frequency * t), rate, *options)
                    level, phase, rest = fit_sine(out[rate // 4:3 * rate // 4], frequency, rate, rate // 4)
                    level, rest = 20 * np.log10(level / amplitude), db_against_sine(rest, amplitude)
                    print(f"{name} at {rate} Hz, {frequency:.0f} Hz: level {level:+.4f} dB, phase {phase:+.1e} rad, "
                          f"the rest {rest:.1f} dB", file=sys.stderr)
                    self.assertLess(abs(level), LEVEL_DB)
                    self.assertLess(abs(phase), PHASE)
                    self.assertLess(rest, ALIAS_DB)
            # A sine above the model's band, from where it would fold to the band edge up to the host's
            # Nyquist frequency: the chain must not hear it, so nothing comes back.
            for frequency in (model_rate - edge, 0.49 * rate):
                if model_rate - edge >= 0.49 * rate:
                    continue
                with self.subTest(model=name, rate=rate, above=frequency):
                    out = rates.render(RENDER, amplitude * np.sin(2 * np.pi * frequency * t), rate, *options)
                    folded = db_against_sine(np.sqrt(np.mean(out[rate // 4:3 * rate // 4] ** 2)), amplitude)
                    print(f"{name} at {rate} Hz, {frequency:.0f} Hz, above the band: {folded:.2f} dB",
                          file=sys.stderr)
                    self.assertLess(folded, ALIAS_DB)

    def test_a_sweep_comes_back_at_every_frequency_at_its_level_and_in_step(self):
        # An exponential sweep from 20 Hz to the band edge over a second, faded in and out over 10 ms: its
        # response, the output's spectrum over the input's, at every frequency it covers.
        for name, options, model_rate, rate in self.each_other_rate():
            with self.subTest(model=name, rate=rate):
                low, high = 20.0, rates.band_edge(rate, model_rate)
                t = np.arange(rate) / rate
                growth = np.log(high / low)
                fade = rate // 100
                envelope = np.ones(rate)
                envelope[:fade] = 0.5 - 0.5 * np.cos(np.pi * np.arange(fade) / fade)
                envelope[-fade:] = envelope[:fade][::-1]
                sweep = np.zeros(rate + rate // 10)
                sweep[:rate] = 0.5 * envelope * np.sin(2 * np.pi * low / growth * (np.exp(t * growth) - 1))
                out = rates.render(RENDER, sweep, rate, *options)
                frequencies = np.fft.rfftfreq(len(sweep), 1 / rate)
                covered = (frequencies >= low) & (frequencies <= high)
                response = np.fft.rfft(out)[covered] / np.fft.rfft(sweep)[covered]
                level, phase = np.max(np.abs(20 * np.log10(np.abs(response)))), np.max(np.abs(np.angle(response)))
                print(f"{name} at {rate} Hz, sweep to {high:.0f} Hz: level within {level:.4f} dB, "
                      f"phase within {phase:.1e} rad", file=sys.stderr)
                self.assertLess(level, LEVEL_DB)
                self.assertLess(phase, PHASE)

    def test_the_demo_phrase_at_48_and_96_khz_and_a_capture_at_44_1_khz_sound_as_at_the_models_rate(self):
        with temporary_folder.temporary_folder() as folder:
            subprocess.run([DEMO_PHRASE, folder / "phrase.wav"], check=True, capture_output=True)
            rate, phrase = audiofile.read(folder / "phrase.wav")
        # From silence: the phrase starts on its first sample, where the converters' ringing before it
        # would fall before the file's start.
        phrase = np.concatenate([np.zeros(rate // 10), phrase[0].astype(np.float64)])
        cases = []
        for channel, options, goal in (("clean", (), CLEAN_ESR), ("lead", LEAD, LEAD_ESR)):
            reference = rates.render(RENDER, phrase, rate, *options)
            for other in (48000, 96000):
                output = rates.render(RENDER, rates.resample(phrase, rate, other), other, *options)
                cases.append((f"{channel} at {other} Hz", rates.resample(output, other, rate), reference, goal))
        # The lead capture, at 48 kHz, in a 44.1 kHz session and in one at its own rate.
        own = rates.render(RENDER, rates.resample(phrase, rate, 48000), 48000, "--model", CAPTURE)
        session = rates.render(RENDER, phrase, rate, "--model", CAPTURE)
        cases.append(("capture in a 44.1 kHz session", rates.resample(session, rate, 48000), own, LEAD_ESR))
        for name, output, reference, goal in cases:
            with self.subTest(name):
                self.assertGreaterEqual(len(output), len(reference))
                error = sound.esr(output[:len(reference)], reference)
                print(f"{name}: ESR {100 * error:.1e}% (goal {100 * goal:g}%)", file=sys.stderr)
                self.assertLess(error, goal)


if __name__ == "__main__":
    unittest.main()
