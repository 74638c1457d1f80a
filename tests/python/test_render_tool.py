"""korvalin-render as a user runs it: its refusals, what it reads and how, and what it writes, where.

Run by CTest with the path of the built tool in KORVALIN_RENDER."""

import aifc
import json
import math
import os
import signal
import struct
import subprocess
import tempfile
import unittest
import time
import warnings
from pathlib import Path

from korvalin.rates import IDENTITY_CAPTURE, IDENTITY_MODEL
from make_audio_fixtures import HERE as FIXTURES, aiff, coded, flac16, fmt, wav
import make_audio_fixtures

RENDER = os.environ["KORVALIN_RENDER"]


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


def snapshot(folder):
    """Every entry under folder: its kind and, for files, its bytes; for links, where they lead."""
    entries = {}
    for path in sorted(Path(folder).rglob("*")):
        if path.is_symlink():
            entries[path] = ("link", os.readlink(path))
        elif path.is_file():
            entries[path] = ("file", path.read_bytes())
        else:
            entries[path] = ("dir" if path.is_dir() else "special", None)
    return entries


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
        os.mkfifo(self.dir / "pipe.state")  # nothing ever writes to it: a reader that opens it waits for ever
        cases = [
            ((self.dir / "missing.wav", self.dir / "out.wav"), "cannot read"),
            ((phrase, self.dir / "out.wav", "--state", self.dir / "pipe.state"), "pipe.state is not a regular file"),
            ((phrase, self.dir / "out.wav", "--state", "/dev/zero"), "zero is not a regular file"),
            ((phrase, self.dir / "out.wav", "--state", self.dir), f"{self.dir.name} is not a regular file"),
            ((phrase, self.dir / "no-such-folder" / "out.wav"), "cannot write"),
            ((phrase, self.dir / "out.wav", "--lead-gain", "25"), "--lead-gain 25 is out of range (0 to 20)"),
            ((phrase, self.dir / "out.wav", "--master", "loud"), "--master needs a number: 'loud'"),
            ((phrase, self.dir / "out.wav", "--float=yes"), "--float takes no value"),
            ((phrase, self.dir / "out.wav", "--colour=5"), "unknown option --colour"),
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

    def test_reads_each_number_whole_or_refuses_it(self):
        phrase = self.dir / "phrase.wav"
        write_wav24(phrase, pluck(4800, 48000, 1), 48000)
        for text in ("+-5", "--5", "++5", "+", "1.2.3", "5e-1e2", "0x10", "1,5", "inf", "nan", "", " 5", "5 "):
            for arguments in (("--clean-gain", text), (f"--clean-gain={text}",)):
                with self.subTest(arguments=arguments):
                    result = self.render(phrase, self.dir / "out.wav", *arguments)
                    self.assertNotEqual(result.returncode, 0)
                    self.assertEqual(result.stderr.strip(), f"korvalin-render: --clean-gain needs a number: '{text}'")
                    self.assertFalse((self.dir / "out.wav").exists())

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

    def test_renders_an_input_at_any_rate_lined_up_with_it_sample_for_sample_without_a_warning(self):
        # Models that pass their input through, ours made at 44.1 kHz and a capture at 48 kHz: at another
        # rate the chain runs at the model's between two conversions, whose latency the render takes out.
        ours = self.dir / "identity.json"
        ours.write_text(IDENTITY_MODEL)
        capture = self.dir / "identity.nam"
        capture.write_text(IDENTITY_CAPTURE)
        for model, model_rate in ((ours, 44100), (capture, 48000)):
            for rate in (44100, 48000, 96000, 22050):
                with self.subTest(model=model.name, rate=rate):
                    source = self.dir / f"at{rate}.wav"
                    frames = pluck(rate // 2, rate, 1)
                    write_wav24(source, frames, rate)
                    knobs = ("--clean-gain", "0", "--master", "0") if model == ours else ()
                    result = self.render(source, self.dir / "out.wav", "--model", model, "--float", *knobs)
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertEqual(result.stderr.strip(), "")
                    _, _, written_rate, _, written = read_wav(self.dir / "out.wav")
                    self.assertEqual((written_rate, len(written)), (rate, len(frames)))
                    peak = max(abs(frame[0]) for frame in frames)
                    worst = max(abs(out[0] - frame[0]) for out, frame in zip(written, frames))
                    # At the model's rate the samples themselves; else within the conversions' ripple.
                    self.assertLess(worst, (1e-6 if rate == model_rate else 2e-3) * peak)

    def test_plays_a_cabinet_after_the_network_and_none_when_it_is_off_or_refused(self):
        model = self.dir / "identity.json"
        model.write_text(IDENTITY_MODEL)
        cabinet = self.dir / "cab.wav"
        write_wav24(cabinet, [(1.0,), (0.5,)], 44100)
        silent = self.dir / "silent.wav"
        write_wav24(silent, [(0.0,)] * 64, 44100)
        source = self.dir / "mono.wav"
        write_wav24(source, pluck(4410, 44100, 1), 44100)
        x = [frame[0] for frame in read_wav(source)[4]]
        taps = [frame[0] for frame in read_wav(cabinet)[4]]
        unit = 1.0 / math.sqrt(sum(t * t for t in taps))  # the cabinet plays at unit energy
        flat = ("--model", model, "--float", "--clean-gain", "0", "--master", "0")
        for extra, expected in ((("--cab", cabinet), [unit * (taps[0] * x[n] + taps[1] * (x[n - 1] if n else 0.0))
                                                     for n in range(len(x))]),
                                (("--cab", cabinet, "--cab-off"), x)):
            with self.subTest(options=extra):
                result = self.render(source, self.dir / "out.wav", *flat, *extra)
                self.assertEqual(result.returncode, 0, result.stderr)
                written = [frame[0] for frame in read_wav(self.dir / "out.wav")[4]]
                self.assertEqual(len(written), len(x))
                self.assertLess(max(abs(w - e) for w, e in zip(written, expected)), 1e-5)
        refused = self.render(source, self.dir / "refused.wav", *flat, "--cab", silent)
        self.assertNotEqual(refused.returncode, 0)
        self.assertEqual(len(refused.stderr.strip().splitlines()), 1, refused.stderr)
        self.assertIn("all its samples are zero", refused.stderr)
        self.assertFalse((self.dir / "refused.wav").exists())

    def test_knobs_act_in_the_panels_units(self):
        # A model that passes its input through: what comes out is the knobs' doing.
        model = self.dir / "identity.json"
        model.write_text(IDENTITY_MODEL)
        source = self.dir / "mono.wav"
        write_wav24(source, pluck(4410, 44100, 1), 44100)
        original = [frame[0] for frame in read_wav(source)[4]]
        cases = [
            (("--clean-gain", "0", "--master", "0"), 1.0),
            (("--clean-gain", "20", "--master", "-6"), 10.0 * 10 ** (-6 / 20)),
            (("--channel", "lead", "--lead-gain", "6", "--clean-gain", "20", "--master", "0"), 10 ** (6 / 20)),
            (("--clean-gain=+20", "--master=-0.6e1"), 10.0 * 10 ** (-6 / 20)),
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

    def test_reads_every_coding_it_takes_exactly(self):
        values = [0.0, 0.5, -0.5, 0.99, -1.0, 0.123456789, -0.000123]
        cases = {
            "8-bit WAV": lambda: (fmt(1, 8), coded(values, 8, "unsigned")),
            "16-bit WAV": lambda: (fmt(1, 16), coded(values, 16)),
            "24-bit WAV": lambda: (fmt(1, 24), coded(values, 24)),
            "32-bit WAV": lambda: (fmt(1, 32), coded(values, 32)),
            "32-bit float WAV": lambda: (fmt(3, 32), coded(values, 32, "float")),
            "64-bit float WAV": lambda: (fmt(3, 64), coded(values, 64, "float")),
            "extensible 24-bit WAV": lambda: (fmt(0xFFFE, 24, sub_format=1), coded(values, 24)),
            "extensible 64-bit float WAV": lambda: (fmt(0xFFFE, 64, sub_format=3), coded(values, 64, "float")),
        }
        files = {}
        for name, make in cases.items():
            chunk, (data, expected) = make()
            files[name] = (wav([chunk, (b"data", data)]), expected)
        chunk, (data, expected) = fmt(1, 16), coded(values, 16)
        files["RF64 WAV"] = (wav([(b"ds64", struct.pack("<QQQI", 4 + 36 + 24 + 8 + len(data), len(data), len(values), 0)),
                                  chunk, (b"data", data, 0xFFFFFFFF)], magic=b"RF64"), expected)
        for bits in (16, 24):
            data, expected = coded(values, bits, order=">")
            files[f"{bits}-bit AIFF"] = (aiff(bits, data, len(values)), expected)
        data, expected = coded(values, 16)
        files["little-endian AIFF-C"] = (aiff(16, data, len(values), b"sowt"), expected)
        data, expected = coded(values, 64, "float", ">")
        files["64-bit float AIFF-C"] = (aiff(64, data, len(values), b"fl64"), expected)
        data, expected = coded(values, 16, order=">")
        files["16-bit FLAC"] = (flac16(struct.unpack(f">{len(values)}h", data)), expected)
        for name, (blob, expected) in files.items():
            with self.subTest(name):
                source = self.dir / ("coded." + ("aiff" if "AIFF" in name else "flac" if "FLAC" in name else "wav"))
                source.write_bytes(blob)
                result = self.render(source, self.dir / "out.wav", "--power", "off", "--float")
                self.assertEqual((result.returncode, result.stderr), (0, ""))
                self.assertEqual([frame[0] for frame in read_wav(self.dir / "out.wav")[4]], expected)

    def test_refuses_codings_and_headers_it_cannot_read_by_name_and_writes_nothing(self):
        sixteen = coded([0.25] * 4410, 16)[0]
        files = {
            "U-Law WAV is not supported": wav([fmt(7, 8), (b"data", bytes(4410))]),
            "A-Law WAV is not supported": wav([fmt(6, 8), (b"data", bytes(4410))]),
            "it holds no audio (0 frames)": wav([fmt(1, 16), (b"data", b"")]),
            "Short 'fmt ' chunk": wav([(b"fmt ", fmt(1, 16)[1], 0xFFFFFF00), (b"data", sixteen)]),
            "No 'data' chunk marker": wav([fmt(1, 16), (b"LIST", b"INFO")]),
            "Format not recognised": b"these are not samples",
            "its FLAC stream is damaged after frame 0 (flac decoder lost sync)":
                flac16([100] * 300)[:-40] + b"\x07" + flac16([100] * 300)[-39:],
        }
        for kind in (b"LIST", b"smpl", b"bext"):
            files["No 'data' chunk marker (libsndfile's log: Chunk size 4294967040 > file length 8936"] = wav(
                [fmt(1, 16), (kind, b"\0" * 64, 0xFFFFFF00), (b"data", sixteen)])
        cases = []
        for reason, blob in files.items():
            path = self.dir / f"refused{len(cases)}.wav"
            path.write_bytes(blob)
            cases.append((path, reason))
        os.mkfifo(self.dir / "pipe.wav")  # nothing ever writes to it: a reader that opens it waits for ever
        (self.dir / "folder.wav").mkdir()
        cases += [(self.dir / "pipe.wav", "it is a FIFO, not a regular file"),
                  (self.dir / "folder.wav", "it is a folder, not a regular file")]
        for source, reason in cases:
            with self.subTest(reason):
                result = self.render(source, self.dir / "out.wav")
                self.assertNotEqual(result.returncode, 0)
                self.assertEqual(len(result.stderr.strip().splitlines()), 1, result.stderr)
                self.assertIn(reason, result.stderr)
                self.assertFalse((self.dir / "out.wav").exists())

    def test_reads_no_more_frames_than_the_file_holds_and_says_so(self):
        data, _ = coded([0.25] * 4410, 16)
        files = {
            "'data' chunk says 2147483640 frames, but the file": wav([fmt(1, 16), (b"data", data, 0xFFFFFFF0)]),
            "'COMM' chunk says 441000 frames, but its 'SSND' chunk": aiff(16, coded([0.25] * 4410, 16, order=">")[0], 441000),
            "FLAC header says 441000 frames, but the stream": flac16([8192] * 4410, frames=441000),
        }
        for claim, blob in files.items():
            with self.subTest(claim):
                source = self.dir / ("short." + ("aiff" if "COMM" in claim else "flac" if "FLAC" in claim else "wav"))
                source.write_bytes(blob)
                result = self.render(source, self.dir / "out.wav", "--power", "off")
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(len(read_wav(self.dir / "out.wav")[4]), 4410)
                lines = result.stderr.strip().splitlines()
                self.assertEqual(len(lines), 1, result.stderr)
                self.assertIn(f"warning: {source}: its {claim} holds 4410: reading 4410", lines[0])

    def test_reads_each_odd_fixture_as_the_readings_table_says(self):
        out = self.dir / "out.wav"
        for name, reading in json.loads((FIXTURES / "readings.json").read_text()).items():
            with self.subTest(name):
                source = FIXTURES / name
                out.unlink(missing_ok=True)
                result = self.render(source, out, "--power", "off", "--float")
                if "refused" in reading:
                    self.assertNotEqual(result.returncode, 0)
                    self.assertEqual(len(result.stderr.strip().splitlines()), 1, result.stderr)
                    self.assertIn(f"cannot read {source}: {reading['refused']}", result.stderr)
                    self.assertFalse(out.exists())
                    continue
                self.assertEqual(result.returncode, 0, result.stderr)
                _, channels, rate, _, frames = read_wav(out)
                self.assertEqual((channels, rate), (reading["channels"], reading["rate"]))
                self.assertEqual([frame[0] for frame in frames], reading["samples"])
                warned = [line for line in result.stderr.splitlines() if f"warning: {source}: " in line]
                expected = [f"korvalin-render: warning: {source}: {reading['warning']}"] if "warning" in reading else []
                self.assertEqual(warned, expected)

    def test_the_odd_fixtures_are_what_their_script_makes(self):
        self.assertEqual(make_audio_fixtures.stale(), [])

    def test_refuses_an_output_that_is_an_input_or_not_a_regular_file_and_changes_nothing(self):
        phrase = self.dir / "phrase.wav"
        write_wav24(phrase, pluck(4800, 44100, 1), 44100)
        model = self.dir / "identity.json"
        model.write_text(IDENTITY_MODEL)
        os.mkfifo(self.dir / "pipe")
        (self.dir / "empty").mkdir()
        (self.dir / "sub").mkdir()
        os.symlink("phrase.wav", self.dir / "link.wav")
        os.link(phrase, self.dir / "hard.wav")
        cases = [
            (self.dir / "pipe", (), "it is a FIFO, not a regular file"),
            (self.dir / "empty", (), "it is a folder, not a regular file"),
            (phrase, (), f"it is the input file {phrase}"),
            (f"{self.dir}/sub/../phrase.wav", (), "it is the input file"),
            (self.dir / "link.wav", (), "it is the input file"),
            (self.dir / "hard.wav", (), "it is the input file"),
            (model, ("--model", model), f"it is the input file {model}"),
        ]
        before = snapshot(self.dir)
        for output, extra, reason in cases:
            with self.subTest(output=output):
                result = self.render(phrase, output, *extra)
                self.assertNotEqual(result.returncode, 0)
                self.assertEqual(len(result.stderr.strip().splitlines()), 1, result.stderr)
                self.assertRegex(result.stderr, "cannot write [^:]+: " + reason)
                self.assertEqual(snapshot(self.dir), before)

    def test_a_render_that_fails_or_is_stopped_leaves_the_existing_output_as_it_was(self):
        out = self.dir / "out.wav"
        (self.dir / "notes.json").write_text("these are not weights")
        (self.dir / "mu-law.wav").write_bytes(wav([fmt(7, 8), (b"data", bytes(8820))]))
        (self.dir / "empty.wav").write_bytes(wav([fmt(1, 16), (b"data", b"")]))
        long_phrase = self.dir / "long.wav"
        long_phrase.write_bytes(wav([fmt(1, 16), (b"data", coded([0.1, -0.1] * 44100 * 60, 16)[0])]))
        out.write_bytes(b"an earlier render, kept")
        before = snapshot(self.dir)
        for source, extra in ((self.dir / "mu-law.wav", ()), (self.dir / "empty.wav", ()),
                              (long_phrase, ("--model", self.dir / "notes.json"))):
            with self.subTest(source=source.name, extra=extra):
                self.assertNotEqual(self.render(source, out, *extra).returncode, 0)
                self.assertEqual(snapshot(self.dir), before)
        with self.subTest("stopped by SIGINT while it renders"):
            process = subprocess.Popen([RENDER, str(long_phrase), str(out)], stderr=subprocess.DEVNULL)
            while process.poll() is None and not any(p.name.startswith(".out.wav.") for p in self.dir.iterdir()):
                time.sleep(0.002)
            process.send_signal(signal.SIGINT)
            self.assertEqual(process.wait(timeout=60), -signal.SIGINT)
            self.assertEqual(snapshot(self.dir), before)

    def test_writes_over_a_regular_file_keeping_its_mode_and_through_a_link_to_one(self):
        phrase = self.dir / "phrase.wav"
        frames = pluck(4800, 44100, 1)
        write_wav24(phrase, frames, 44100)
        earlier = self.dir / "earlier.wav"
        os.symlink("earlier.wav", self.dir / "link.wav")
        for output in (earlier, self.dir / "link.wav"):
            with self.subTest(output=output.name):
                earlier.write_bytes(b"an earlier render")
                os.chmod(earlier, 0o640)
                result = self.render(phrase, output, "--power", "off")
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(read_wav(earlier)[4], read_wav(phrase)[4])
                self.assertEqual(os.stat(earlier).st_mode & 0o777, 0o640)
                self.assertTrue((self.dir / "link.wav").is_symlink())
                self.assertEqual(sorted(p.name for p in self.dir.iterdir()), ["earlier.wav", "link.wav", "phrase.wav"])


if __name__ == "__main__":
    unittest.main()
