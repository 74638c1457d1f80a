"""korvalin-render as a user runs it: its refusals, and what it writes for what it reads.

Run by CTest with the path of the built tool in KORVALIN_RENDER."""

import aifc
import math
import os
import struct
import subprocess
import tempfile
import unittest
import warnings
from pathlib import Path

RENDER = os.environ["KORVALIN_RENDER"]

IDENTITY_MODEL = (
    '{"level_adjust": 0, "activation": "linear", "output_channels": 1, "input_channels": 1,'
    ' "residual_channels": 1, "filter_width": 1, "dilations": [1], "variables": ['
    '{"layer_idx": -1, "data": [1], "name": "W"}, {"layer_idx": 0, "data": [1], "name": "W_conv"},'
    ' {"layer_idx": 1, "data": [1], "name": "W"}]}'
)


def pluck(length, rate, channels):
    """Frames of a decaying note, a different one on each channel."""
    return [
        tuple(0.4 * math.exp(-3.0 * n / rate) * math.sin(2 * math.pi * (110.0 * (c + 1)) * n / rate) for c in range(channels))
        for n in range(length)
    ]


def write_wav24(path, frames, rate):
    channels = len(frames[0])
    data = b"".join(int(round(v * 8388607)).to_bytes(3, "little", signed=True) for frame in frames for v in frame)
    fmt = struct.pack("<HHIIHH", 1, channels, rate, rate * channels * 3, channels * 3, 24)
    Path(path).write_bytes(
        b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(data)) + b"WAVE"
        + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data
    )


def read_wav(path):
    """(format, channels, rate, bits, frames) of a PCM or float WAV file."""
    blob = Path(path).read_bytes()
    assert blob[:4] == b"RIFF" and blob[8:12] == b"WAVE"
    position, fmt, data = 12, None, None
    while position + 8 <= len(blob):
        kind, size = blob[position:position + 4], struct.unpack("<I", blob[position + 4:position + 8])[0]
        body = blob[position + 8:position + 8 + size]
        if kind == b"fmt ":
            fmt = struct.unpack("<HHIIHH", body[:16])
            if fmt[0] == 0xFFFE:  # extensible: the real format is the sub-format's first two bytes
                fmt = (struct.unpack("<H", body[24:26])[0],) + fmt[1:]
        elif kind == b"data":
            data = body
        position += 8 + size + (size & 1)
    tag, channels, rate, _, _, bits = fmt
    width = bits // 8
    values = []
    for offset in range(0, len(data) - width + 1, width):
        chunk = data[offset:offset + width]
        values.append(struct.unpack("<f", chunk)[0] if tag == 3 else int.from_bytes(chunk, "little", signed=True) / 8388607)
    frames = [tuple(values[i:i + channels]) for i in range(0, len(values), channels)]
    return tag, channels, rate, bits, frames


class RenderTool(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.dir = Path(self.folder.name)
        self.addCleanup(self.folder.cleanup)

    def render(self, *arguments):
        return subprocess.run([RENDER, *map(str, arguments)], capture_output=True, text=True, timeout=120)

    def test_refuses_with_one_line_and_a_failing_exit(self):
        phrase = self.dir / "phrase.wav"
        write_wav24(phrase, pluck(4800, 48000, 1), 48000)
        (self.dir / "notes.json").write_text("these are not weights")
        cases = [
            ((self.dir / "missing.wav", self.dir / "out.wav"), "cannot read"),
            ((phrase, self.dir / "no-such-folder" / "out.wav"), "cannot write"),
            ((phrase, self.dir / "out.wav", "--lead-gain", "25"), "--lead-gain 25 is out of range (0 to 20)"),
            ((phrase, self.dir / "out.wav", "--master", "loud"), "--master needs a number"),
            ((phrase, self.dir / "out.wav", "--channel", "crunch"), "--channel must be lead or clean"),
            ((phrase, self.dir / "out.wav", "--model", self.dir / "notes.json"), "notes.json is not a usable model: it is not JSON"),
            ((phrase,), "expected an input and an output file"),
        ]
        for arguments, reason in cases:
            with self.subTest(reason=reason):
                result = self.render(*arguments)
                self.assertNotEqual(result.returncode, 0)
                self.assertEqual(len(result.stderr.strip().splitlines()), 1, result.stderr)
                self.assertIn(reason, result.stderr)

    def test_power_off_passes_the_left_input_to_every_output_at_its_rate(self):
        source = self.dir / "stereo.wav"
        frames = pluck(10000, 44100, 2)
        write_wav24(source, frames, 44100)
        result = self.render(source, self.dir / "out.wav", "--power", "off")
        self.assertEqual(result.returncode, 0, result.stderr)
        tag, channels, rate, bits, written = read_wav(self.dir / "out.wav")
        self.assertEqual((tag, channels, rate, bits, len(written)), (1, 2, 44100, 24, len(frames)))
        original = read_wav(source)[4]
        self.assertTrue(all(out == (inp[0], inp[0]) for out, inp in zip(written, original)))

    def test_warns_in_one_line_when_the_input_is_not_at_44_1_khz_and_renders_at_its_rate(self):
        for rate in (44100, 48000, 96000, 8000):
            with self.subTest(rate=rate):
                source = self.dir / f"at{rate}.wav"
                write_wav24(source, pluck(rate // 10, rate, 1), rate)
                result = self.render(source, self.dir / "out.wav")
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(read_wav(self.dir / "out.wav")[2], rate)
                lines = result.stderr.strip().splitlines()
                if rate == 44100:
                    self.assertEqual(lines, [])
                else:
                    self.assertEqual(len(lines), 1, result.stderr)
                    self.assertIn(f"warning: at{rate}.wav is at {rate} Hz, but Korvalin is made for 44100 Hz", lines[0])

    def test_knobs_act_in_the_panels_units(self):
        # A model that passes its input through: what comes out is the knobs' doing.
        model = self.dir / "identity.json"
        model.write_text(IDENTITY_MODEL)
        source = self.dir / "mono.wav"
        write_wav24(source, pluck(4800, 48000, 1), 48000)
        original = [frame[0] for frame in read_wav(source)[4]]
        cases = [
            (("--clean-gain", "0", "--master", "0"), 1.0),
            (("--clean-gain", "20", "--master", "-6"), 10.0 * 10 ** (-6 / 20)),
            (("--channel", "lead", "--lead-gain", "6", "--clean-gain", "20", "--master", "0"), 10 ** (6 / 20)),
        ]
        for knobs, factor in cases:
            with self.subTest(knobs=knobs):
                result = self.render(source, self.dir / "out.wav", "--model", model, "--float", *knobs)
                self.assertEqual(result.returncode, 0, result.stderr)
                tag, channels, _, bits, written = read_wav(self.dir / "out.wav")
                self.assertEqual((tag, channels, bits), (3, 1, 32))
                worst = max(abs(out[0] - factor * x) for out, x in zip(written, original))
                self.assertLess(worst, 1e-5 * factor)

    def test_reads_aiff_and_plays_the_built_in_lead_channel(self):
        source = self.dir / "phrase.aiff"
        frames = pluck(9600, 48000, 1)
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", DeprecationWarning)
            with aifc.open(str(source), "wb") as out:
                out.setnchannels(1)
                out.setsampwidth(2)
                out.setframerate(48000)
                out.writeframes(b"".join(int(round(f[0] * 32767)).to_bytes(2, "big", signed=True) for f in frames))
        result = self.render(source, self.dir / "lead.wav", "--channel", "lead")
        self.assertEqual(result.returncode, 0, result.stderr)
        _, channels, rate, _, written = read_wav(self.dir / "lead.wav")
        self.assertEqual((channels, rate, len(written)), (1, 48000, len(frames)))
        peak = max(abs(frame[0]) for frame in written)
        self.assertGreater(peak, 0.05)
        self.assertLess(peak, 1.0)


if __name__ == "__main__":
    unittest.main()
