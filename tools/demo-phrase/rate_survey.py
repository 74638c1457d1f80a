#!/usr/bin/python3
"""Measures what a session rate other than 44.1 kHz does to Korvalin's sound, through korvalin-render at
the panel's defaults, and prints the rows of the README's sample-rate table:

- the tone stack's splits: the -3 dB edges of each band's response, from impulse responses through a
  model that passes its input through, give the factor by which the rate moves the splits;
- single notes: sines of amplitude 0.2 at guitar pitches from the low E to 1,319 Hz, each note's level
  against the same note at 44.1 kHz (the range over the notes);
- the demo phrase, resampled to each rate, its level against 44.1 kHz.

usage: rate_survey.py <korvalin-render> <korvalin-demo-phrase>"""

import struct
import subprocess
import sys
import tempfile
from pathlib import Path

import numpy as np

CAPTURED = 44100
RATES = [CAPTURED, 48000, 96000, 192000, 8000]
SPLITS = [200, 2000, 5000]  # Hz at 44.1 kHz
NOTES = [82.4, 110.0, 146.8, 196.0, 246.9, 329.6, 440.0, 659.3, 880.0, 1318.5]
CHANNELS = {"clean": [], "lead": ["--channel", "lead"]}
PASS_THROUGH = (
    '{"level_adjust": 0, "activation": "linear", "output_channels": 1, "input_channels": 1,'
    ' "residual_channels": 1, "filter_width": 1, "dilations": [1], "variables": ['
    '{"layer_idx": -1, "data": [1], "name": "W"}, {"layer_idx": 0, "data": [1], "name": "W_conv"},'
    ' {"layer_idx": 1, "data": [1], "name": "W"}]}'
)


def write_float_wav(path, samples, rate):
    data = np.asarray(samples, dtype="<f4").tobytes()
    fmt = struct.pack("<HHIIHH", 3, 1, rate, rate * 4, 4, 32)
    Path(path).write_bytes(b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(data)) + b"WAVE" + b"fmt "
                           + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data)


def read_wav(path):
    """The first channel of a PCM or float WAV file, as floats."""
    blob = Path(path).read_bytes()
    position, tag, bits, channels, data = 12, None, None, None, None
    while position + 8 <= len(blob):
        kind, size = blob[position:position + 4], struct.unpack("<I", blob[position + 4:position + 8])[0]
        body = blob[position + 8:position + 8 + size]
        if kind == b"fmt ":
            tag, channels, _, _, _, bits = struct.unpack("<HHIIHH", body[:16])
            if tag == 0xFFFE:
                tag = struct.unpack("<H", body[24:26])[0]
        elif kind == b"data":
            data = body
        position += 8 + size + (size & 1)
    if tag == 3:
        return np.frombuffer(data, "<f4").reshape(-1, channels)[:, 0].astype(float)
    width = bits // 8
    frames = np.frombuffer(data, np.uint8).reshape(-1, channels, width)[:, 0, :]
    padded = np.zeros((len(frames), 4), np.uint8)
    padded[:, 4 - width:] = frames
    return padded.view("<i4")[:, 0] / 2.0**31


class Renderer:
    def __init__(self, tool, folder):
        self.tool, self.folder = tool, Path(folder)
        (self.folder / "through.json").write_text(PASS_THROUGH)

    def __call__(self, samples, rate, *options):
        source, result = self.folder / "in.wav", self.folder / "out.wav"
        write_float_wav(source, samples, rate)
        subprocess.run([self.tool, source, result, "--float", *options], check=True, capture_output=True)
        return read_wav(result)


def level(samples):
    return 10 * np.log10(np.mean(np.square(samples)) + 1e-30)


def split_factor(render, rate):
    """How far the rate moves the bass band's -3 dB edge, as a factor of its place at 44.1 kHz."""
    def edge(at):
        impulse = np.zeros(2 * at)
        impulse[0] = 1
        boosted = render(impulse, at, "--model", render.folder / "through.json", "--clean-gain", "0",
                         "--master", "0", "--clean-bass", "8")
        band = 20 * np.log10(np.abs(np.fft.rfft(boosted) - 1) + 1e-15)
        frequencies = np.fft.rfftfreq(len(impulse), 1 / at)
        below = np.argmax(band < band.max() - 3)
        # Between the two bins around the edge, where the response crosses -3 dB.
        share = (band[below - 1] - (band.max() - 3)) / (band[below - 1] - band[below])
        return frequencies[below - 1] + share * (frequencies[below] - frequencies[below - 1])
    return edge(rate) / edge(CAPTURED)


def resample(samples, rate):
    spectrum = np.fft.rfft(samples)
    length = int(round(len(samples) * rate / CAPTURED))
    moved = np.zeros(length // 2 + 1, complex)
    kept = min(len(moved), len(spectrum))
    moved[:kept] = spectrum[:kept]
    return np.fft.irfft(moved, length) * length / len(samples)


def main(arguments):
    if len(arguments) != 2:
        sys.exit(__doc__.split("\n\n")[-1])
    with tempfile.TemporaryDirectory() as folder:
        render = Renderer(arguments[0], folder)
        subprocess.run([arguments[1], Path(folder) / "phrase.wav"], check=True)
        phrase = read_wav(Path(folder) / "phrase.wav")
        notes, phrases = {}, {}
        for rate in RATES:
            t = np.arange(rate // 2) / rate
            for channel, options in CHANNELS.items():
                notes[rate, channel] = [level(render(0.2 * np.sin(2 * np.pi * f * t) * np.minimum(1, t / 0.01),
                                                     rate, *options)[rate // 4:]) for f in NOTES]
                phrases[rate, channel] = level(render(resample(phrase, rate) if rate != CAPTURED else phrase,
                                                      rate, *options))
        print("| session rate | tone stack splits | single notes, clean / lead | demo phrase, clean / lead |")
        print("|---|---|---|---|")
        print(f"| 44.1 kHz | {', '.join(f'{f:,}' for f in SPLITS)} Hz | as captured | as captured |")
        for rate in RATES[1:]:
            factor = split_factor(render, rate)
            splits = ", ".join(f"{f * factor:,.0f}" for f in SPLITS)
            changes = []
            for channel in CHANNELS:
                moved = np.subtract(notes[rate, channel], notes[CAPTURED, channel])
                changes.append(f"{moved.min():+.0f} to {moved.max():+.0f}")
            whole = [f"{phrases[rate, c] - phrases[CAPTURED, c]:+.1f}" for c in CHANNELS]
            row = f"| {rate / 1000:g} kHz | {splits} Hz | {' / '.join(changes)} dB | {' / '.join(whole)} dB |"
            print(row.replace("-", "\N{MINUS SIGN}"))


if __name__ == "__main__":
    main(sys.argv[1:])
