"""A .nam capture as korvalin-render plays it at the panel's defaults, against its network run by PyTorch in
double precision on the raw DI, on material from a source the capture never trained on; and the default
size of korvalin-train, as trained on the lead setting, against the amplifier on such material.

Run by CTest with the path of the built tool in KORVALIN_RENDER. Prints the figures it checks, and the
capture's error against the amplifier it was made from."""

import os
import pathlib
import subprocess
import sys
import unittest

import numpy as np
import torch

from korvalin import nam_network
from korvalin import sound
from korvalin import audiofile

from temporary_folder import temporary_folder

HERE = pathlib.Path(__file__).resolve().parent

RENDER = os.environ["KORVALIN_RENDER"]
FIXTURES = HERE.parent / "fixtures"
CAPTURE = FIXTURES / "nam" / "lead_capture_standard.nam"
# A steel-string patch: no training file of the capture came from it.
DI = FIXTURES / "sound" / "cross_steel_di.wav"
AMPLIFIER = FIXTURES / "sound" / "cross_steel_lead_reference.wav"
TRAINED = FIXTURES / "nam" / "lead_trained_nam_standard.nam"
OTHER_SOURCES = ("muted", "steel", "strings")  # the sound test's sources that no training file came from
GOAL_MEAN_ESR = 0.012


def render(di, model):
    with temporary_folder() as folder:
        out = folder / "out.wav"
        done = subprocess.run([RENDER, str(di), str(out), "--float", "--model", str(model)],
                              capture_output=True, text=True)
        if done.returncode:
            raise AssertionError(done.stderr)
        return audiofile.read(out)[1][0].astype(np.float64)


class CapturePlaysAsItsNetwork(unittest.TestCase):
    def test_the_rendered_capture_is_its_network_on_the_raw_di_within_1e_4_of_the_peak(self):
        rendered = render(DI, CAPTURE)
        torch.set_num_threads(1)
        net, rate, _ = nam_network.read_nam(CAPTURE.read_text())
        di_rate, di = audiofile.read(DI)
        self.assertEqual(rate, di_rate)
        # The player settles the network on silence before it plays; a receptive field of it leaves the
        # network as it is after silence that never began.
        silence = np.zeros(net.receptive_field)
        expected = nam_network.run(net, np.concatenate((silence, di[0].astype(np.float64))))[silence.size:]
        self.assertEqual(rendered.size, expected.size)
        peak = float(np.max(np.abs(expected)))
        worst = float(np.max(np.abs(rendered - expected)))
        print(f"\ncapture vs its network in float64: {worst:.2e} at worst, {worst / peak:.2e} of the peak {peak:.3f}; "
              f"ESR against the amplifier {100 * sound.esr(rendered, audiofile.read(AMPLIFIER)[1][0]):.2f}%",
              file=sys.stderr)
        self.assertLessEqual(worst, 1e-4 * peak)

    def test_the_trainers_default_size_plays_the_lead_within_its_goal_on_material_from_other_sources(self):
        errors = []
        for source in OTHER_SOURCES:
            rendered = render(FIXTURES / "sound" / f"cross_{source}_di.wav", TRAINED)
            amplifier = audiofile.read(FIXTURES / "sound" / f"cross_{source}_lead_reference.wav")[1][0]
            errors.append(sound.esr(rendered, amplifier))
        print("\nnam-standard trained on the lead: ESR " + ", ".join(f"{100 * e:.2f}%" for e in errors) +
              f" (mean {100 * np.mean(errors):.2f}%)", file=sys.stderr)
        self.assertLessEqual(float(np.mean(errors)), GOAL_MEAN_ESR)


if __name__ == "__main__":
    unittest.main()
