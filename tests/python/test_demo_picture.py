"""The demo that scripts/main.sh makes: the phrase at the models' rate, both channels rendered from it,
and the picture of all three.

Run by CTest with the paths of the built tools in KORVALIN_DEMO_PHRASE and KORVALIN_RENDER."""

import os
import stat
import struct
import subprocess
import unittest
from pathlib import Path

from korvalin import audiofile

import temporary_folder

PICTURE = Path(__file__).resolve().parents[2] / "tools" / "demo-phrase" / "demo_picture.py"


class DemoPicture(temporary_folder.TestCase):
    def run_tool(self, *command):
        result = subprocess.run([*map(str, command)], capture_output=True, text=True, timeout=300)
        self.assertEqual(result.returncode, 0, result.stderr)
        return result

    def test_draws_the_dry_phrase_and_both_channels_rendered_without_a_rate_warning(self):
        demo = self.dir
        self.run_tool(os.environ["KORVALIN_DEMO_PHRASE"], demo / "phrase.wav")
        rate, phrase = audiofile.read(demo / "phrase.wav")
        self.assertEqual(rate, 44100)
        self.assertGreater(phrase.shape[1], 6 * 44100)
        for channel, knobs in (("clean", ()), ("lead", ("--lead-gain", "14"))):
            rendered = self.run_tool(os.environ["KORVALIN_RENDER"], demo / "phrase.wav", demo / f"{channel}.wav",
                                     "--channel", channel, *knobs)
            self.assertEqual(rendered.stderr, "")
        self.run_tool("/usr/bin/python3", PICTURE, demo / "phrase.wav", demo / "clean.wav", demo / "lead.wav",
                      demo / "demo.png")
        png = (demo / "demo.png").read_bytes()
        self.assertEqual(png[:8], b"\x89PNG\r\n\x1a\n")
        self.assertEqual(struct.unpack(">II", png[16:24]), (1200, 720))

    def test_the_phrase_is_written_only_over_a_regular_file_or_to_a_new_path(self):
        demo = self.dir
        os.mkfifo(demo / "pipe.wav")
        (demo / "empty").mkdir()
        for output, kind in ((demo / "pipe.wav", "a FIFO"), (demo / "empty", "a folder")):
            with self.subTest(kind):
                result = subprocess.run([os.environ["KORVALIN_DEMO_PHRASE"], str(output)], capture_output=True,
                                        text=True, timeout=300)
                self.assertNotEqual(result.returncode, 0)
                self.assertIn(f"it is {kind}, not a regular file", result.stderr)
        self.assertTrue(stat.S_ISFIFO(os.stat(demo / "pipe.wav").st_mode))
        self.assertEqual(sorted(p.name for p in demo.iterdir()), ["empty", "pipe.wav"])
        self.assertEqual(list((demo / "empty").iterdir()), [])


if __name__ == "__main__":
    unittest.main()
