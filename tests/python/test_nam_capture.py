"""A .nam capture as korvalin-render plays it at the panel's defaults, against its network run by PyTorch in
double precision on the raw DI, on material from a source the capture never trained on.

Run by CTest with the path of the built tool in KORVALIN_RENDER. Prints the figures it checks, and the
capture's error against the amplifier it was made from."""

import os
import pathlib
import subprocess
import sys
import tempfile
import unittest

import numpy as np
import torch

from korvalin import nam_network
from korvalin import sound
from korvalin import wavfile

HERE = pathlib.Path(__file__).resolve().parent

RENDER = os.environ["KORVALIN_RENDER"]
FIXTURES = HERE.parent / "fixtures"
CAPTURE = FIXTURES / "nam" / "lead_capture_standard.nam"
# A steel-string patch: no training file of the capture came from it.
DI = FIXTURES / "sound" / "cross_steel_di.wav"
AMPLIFIER = FIXTURES / "sound" / "cross_steel_lead_reference.wav"


class CapturePlaysAsItsNetwork(unittest.TestCase):
    def test_the_rendered_capture_is_its_network_on_the_raw_di_within_1e_4_of_the_peak(self):
        with tempfile.TemporaryDirectory() as folder:
            out = pathlib.Path(folder) / "out.wav"
            done = subprocess.run([RENDER, str(DI), str(out), "--float", "--model", str(CAPTURE)],
                                  capture_output=True, text=True)
            self.assertEqual(done.returncode, 0, done.stderr)
            rendered = wavfile.read(out)[1][0].astype(np.float64)
        torch.set_num_threads(1)
        net, rate, _ = nam_network.read_nam(CAPTURE.read_text())
        di_rate, di = wavfile.read(DI)
        self.assertEqual(rate, di_rate)
        # The player settles the network on silence before it plays; a receptive field of it leaves the
        # network as it is after silence that never began.
        silence = np.zeros(net.receptive_field)
        expected = nam_network.run(net, np.concatenate((silence, di[0].astype(np.float64))))[silence.size:]
        self.assertEqual(rendered.size, expected.size)
        peak = float(np.max(np.abs(expected)))
        worst = float(np.max(np.abs(rendered - expected)))
        print(f"\ncapture vs its network in float64: {worst:.2e} at worst, {worst / peak:.2e} of the peak {peak:.3f}; "
              f"ESR against the amplifier {100 * sound.esr(rendered, wavfile.read(AMPLIFIER)[1][0]):.2f}%",
              file=sys.stderr)
        self.assertLessEqual(worst, 1e-4 * peak)


if __name__ == "__main__":
    unittest.main()
