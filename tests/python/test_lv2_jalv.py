"""The LV2 bundle in jalv, LV2's reference host, as a JACK user runs it from a console, with no UI: a JACK
server of the test's own (the dummy backend), a tone into the plug-in's input and its outputs recorded; once
as a new instance, once from a state folder saved as LV2 hosts save one.

Run by CTest with the path of the bundle's plug-in binary in KORVALIN_LV2 and of korvalin-render in
KORVALIN_RENDER."""

import os
import re
import shutil
import signal
import subprocess
import unittest
from pathlib import Path

import numpy as np

from jack_session import RATE, RENDER, JackSession

BUNDLE = Path(os.environ["KORVALIN_LV2"]).parent
URI = "https://tessarin.invalid/plugins/korvalin"
PORTS = ["korvalin:audio_in_1", "korvalin:audio_in_2", "korvalin:audio_out_1", "korvalin:audio_out_2"]
CAPTURE = Path(__file__).resolve().parent.parent / "fixtures" / "nam" / "standard.nam"

# The framework's LV2 wrapper keeps the plug-in's state as one string property: the block in the framework's
# own base64 form (MemoryBlock::toBase64Encoding), its size, a dot, then its bits six at a time from the
# lowest, each a character of this alphabet.
ALPHABET = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"

PREFIXES = """@prefix lv2: <http://lv2plug.in/ns/lv2core#> .
@prefix pset: <http://lv2plug.in/ns/ext/presets#> .
@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .
@prefix state: <http://lv2plug.in/ns/ext/state#> .

"""


def wrapper_base64(block):
    bits = int.from_bytes(block, "little")
    count = (8 * len(block) + 5) // 6
    return f"{len(block)}." + "".join(ALPHABET[(bits >> (6 * i)) & 63] for i in range(count))


def write_state_folder(folder, block):
    """A saved block as lilv_state_save writes an instance's state: a bundle of a manifest and state.ttl."""
    folder.mkdir()
    (folder / "manifest.ttl").write_text(PREFIXES + f"<state.ttl>\n\tlv2:appliesTo <{URI}> ;\n"
                                         "\ta pset:Preset ;\n\trdfs:seeAlso <state.ttl> .\n")
    (folder / "state.ttl").write_text(PREFIXES + f"<>\n\ta pset:Preset ;\n\tlv2:appliesTo <{URI}> ;\n"
                                      f"\tstate:state [\n\t\t<{URI}:StateString> \"{wrapper_base64(block)}\"\n"
                                      "\t] .\n")


class JalvOnJack(JackSession):
    server_tag = "jalv"

    def setUp(self):
        super().setUp()
        self.env["LV2_PATH"] = f"{BUNDLE.parent}:/usr/lib/lv2"
        self.env.pop("DISPLAY", None)

    def play(self, *jalv_options):
        """Runs jalv on the server with these options, plays the tone into its left input and gives 3 s of the
        tone and both outputs, recorded in the same cycles."""
        self.start_server()
        # Console jalv reads commands from its standard input, kept open here; SIGINT ends it.
        self.start("jalv", ["jalv", "-x", "-n", "korvalin", *jalv_options], signal.SIGINT, stdin=subprocess.PIPE)
        self.wait_for("jalv's ports", lambda: all(p in self.ports() for p in PORTS), 60, "jalv", "jackd")
        self.assertRegex((self.dir / "jalv.log").read_text(), re.compile(r"^UI:\s+None$", re.M))
        self.start_tone(0.3)
        connected = self.jack("jack_connect", "tone:200_bpm", "korvalin:audio_in_1")
        self.assertEqual(connected.returncode, 0, connected.stderr)
        return self.record("played", 3, "tone:200_bpm", "korvalin:audio_out_1", "korvalin:audio_out_2")

    def test_a_new_instance_with_no_ui_plays_the_clean_amp_as_korvalin_render_does(self):
        self.assert_plays_as_rendered(self.play(URI))

    def test_a_saved_state_folder_plays_the_saved_amp_with_its_capture_gone(self):
        # The lead channel with a capture; master -20 dB keeps the recording below full scale.
        # A capture of the session's rate, so that no conversion of rates stands between the two.
        capture, saved = self.dir / "my amp.nam", self.dir / "amp.state"
        capture.write_text(CAPTURE.read_text().replace('"sample_rate": 48000', f'"sample_rate": {RATE}'))
        made = subprocess.run([RENDER, "--save-state", saved, "--channel", "lead", "--lead-gain", "14",
                               "--master", "-20", "--model", capture], capture_output=True, text=True, timeout=120)
        self.assertEqual(made.returncode, 0, made.stderr)
        write_state_folder(self.dir / "korvalin.lv2", saved.read_bytes())
        capture.unlink()

        frames = self.play("-l", str(self.dir / "korvalin.lv2"))
        offline = self.assert_plays_as_rendered(frames, "--state", saved)
        clean = self.rendered(frames[:, 0])
        self.assertGreater(np.abs(offline - clean).max(), 0.1 * np.abs(offline).max(),
                           "the saved amp sounds unlike the clean channel at the defaults")


if __name__ == "__main__":
    unittest.main()
