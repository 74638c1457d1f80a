"""DI material from sampled guitars and the signals a capture plays: riffs written as MIDI and played by
fluidsynth through the guitar patches of Debian's fluid-soundfont-gm, a plucked-string synthesis of
its own that no model trains on, and sine sweeps, steady tones and noise bursts at several levels.

Every function is repeatable: the same arguments give the same samples.
"""

import pathlib
import shutil
import struct
import subprocess
import tempfile

import numpy as np
import scipy.signal

from korvalin import audiofile

RATE = 44100
SOUNDFONT = pathlib.Path("/usr/share/sounds/sf2/FluidR3_GM.sf2")
# Another General MIDI soundfont, whose guitars are other samples: material from a source that nothing
# trains on.
OTHER_SOUNDFONT = pathlib.Path("/usr/share/sounds/sf2/TimGM6mb.sf2")
PACKAGES = {SOUNDFONT: "fluid-soundfont-gm", OTHER_SOUNDFONT: "timgm6mb-soundfont"}
# General MIDI programs of the soundfont's guitars.
PATCHES = {"nylon": 24, "steel": 25, "jazz": 26, "clean": 27, "muted": 28}
TICKS = 480  # per quarter note

# Chord shapes as MIDI notes from the low string up; barre shapes move up the neck.
OPEN_CHORDS = [(40, 47, 52, 56, 59, 64), (45, 52, 57, 61, 64), (50, 57, 62, 66), (43, 47, 50, 55, 59, 67),
               (48, 52, 55, 60, 64), (40, 47, 52, 55, 59, 64), (45, 52, 57, 60, 64)]
BARRE_SHAPES = [(0, 7, 12, 16, 19, 24), (0, 7, 12, 15, 19, 24), (0, 7, 12, 16, 19), (0, 7, 10, 16, 19)]


def _vlq(value):
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.append(0x80 | (value & 0x7F))
        value >>= 7
    return bytes(reversed(out))


def midi_file(notes, program, bpm=120):
    """A type-0 MIDI file: (start beat, length in beats, note, velocity) on channel 0, with the patch, the
    pan at the centre and no reverb or chorus, so the DI is the dry instrument."""
    events = []
    for start, length, note, velocity in notes:
        on, off = round(start * TICKS), round((start + length) * TICKS)
        events += [(on, 1, bytes((0x90, note, velocity))), (max(off, on + 1), 0, bytes((0x80, note, 0)))]
    events.sort(key=lambda e: (e[0], e[1]))
    tempo = round(60e6 / bpm)
    track = b"\x00\xff\x51\x03" + tempo.to_bytes(3, "big") + b"\x00" + bytes((0xC0, program))
    track += b"\x00\xb0\x0a\x40\x00\xb0\x5b\x00\x00\xb0\x5d\x00"
    now = 0
    for tick, _, data in events:
        track += _vlq(tick - now) + data
        now = tick
    track += b"\x00\xff\x2f\x00"
    return b"MThd" + struct.pack(">IHHH", 6, 0, 1, TICKS) + b"MTrk" + struct.pack(">I", len(track)) + track


class RiffComposer:
    """Guitar parts as a player would play them: single-note lines over the whole neck, power chords,
    open and barre chords strummed up and down, arpeggios that ring, palm mutes, each phrase at its own
    strength from soft to very hard, with rests between."""

    def __init__(self, seed):
        self.rng = np.random.default_rng(seed)
        self.notes = []
        self.beat = 0.0

    def _velocity(self, base):
        return int(np.clip(base + self.rng.integers(-12, 13), 1, 127))

    def _strength(self):
        return int(self.rng.choice([35, 55, 75, 95, 112, 124]))

    def line(self):
        base, step = self._strength(), float(self.rng.choice([0.25, 0.5]))
        note = int(self.rng.integers(40, 80))
        for _ in range(int(self.rng.integers(8, 20))):
            note = int(np.clip(note + self.rng.choice([-5, -3, -2, -1, 1, 2, 3, 5, 7, -7]), 40, 88))
            self.notes.append((self.beat, step * float(self.rng.uniform(0.6, 1.0)), note, self._velocity(base)))
            self.beat += step

    def power_chords(self, muted=False):
        base = self._strength()
        for _ in range(int(self.rng.integers(2, 5))):
            root = int(self.rng.integers(40, 58))
            step = float(self.rng.choice([0.25, 0.5])) if muted else float(self.rng.choice([0.5, 1.0, 2.0]))
            for _ in range(int(self.rng.integers(2, 8)) if muted else int(self.rng.integers(1, 4))):
                length = 0.12 if muted else step * 0.95
                velocity = self._velocity(base)
                for k, interval in enumerate((0, 7, 12)):
                    self.notes.append((self.beat + 0.01 * k, length, root + interval, velocity))
                self.beat += step

    def strummed_chords(self):
        base = self._strength()
        for _ in range(int(self.rng.integers(2, 5))):
            if self.rng.random() < 0.5:
                chord = OPEN_CHORDS[self.rng.integers(len(OPEN_CHORDS))]
            else:
                shape = BARRE_SHAPES[self.rng.integers(len(BARRE_SHAPES))]
                root = int(self.rng.integers(41, 52))
                chord = tuple(root + s for s in shape)
            patterns = [[1.0, 1.0], [0.5] * 4, [1.0, 0.5, 0.5], [2.0]]
            pattern = patterns[self.rng.integers(len(patterns))]
            for k, step in enumerate(pattern):
                up = k % 2 == 1 and step < 1.0
                strings = list(reversed(chord)) if up else list(chord)
                spread = float(self.rng.uniform(0.012, 0.05))  # beats between strings
                velocity = self._velocity(base - (15 if up else 0))
                for s, note in enumerate(strings):
                    self.notes.append((self.beat + s * spread, step * 0.97, note, self._velocity(velocity)))
                self.beat += step

    def arpeggio(self):
        base = self._strength()
        chord = OPEN_CHORDS[self.rng.integers(len(OPEN_CHORDS))]
        shift = int(self.rng.choice([0, 0, 2, 5, 7]))
        step = float(self.rng.choice([0.25, 0.5]))
        order = list(chord) + list(reversed(chord[1:-1]))
        for _ in range(int(self.rng.integers(1, 3))):
            for note in order:
                self.notes.append((self.beat, step * 4, note + shift, self._velocity(base)))
                self.beat += step

    def rest(self):
        self.beat += float(self.rng.choice([0.5, 1.0, 2.0, 4.0]))

    def compose(self, beats):
        parts = [self.line, self.power_chords, lambda: self.power_chords(muted=True), self.strummed_chords,
                 self.arpeggio]
        while self.beat < beats:
            parts[self.rng.integers(len(parts))]()
            self.rest()
        return [n for n in self.notes if n[0] < beats]


class MaterialError(Exception):
    """Material that could not be made, with the reason, worded for the user."""


class MissingPackage(MaterialError):
    """A program or file of a Debian package that is not installed, worded as what to install."""


def render_midi(midi, rate=RATE, soundfont=SOUNDFONT):
    """What fluidsynth plays of a MIDI file's bytes with the soundfont, dry, as mono float samples."""
    if shutil.which("fluidsynth") is None:
        raise MissingPackage("needs fluidsynth: apt-get install fluidsynth")
    if not soundfont.is_file():
        raise MissingPackage(f"needs the soundfont {soundfont}: apt-get install {PACKAGES.get(soundfont, 'it')}")
    with tempfile.TemporaryDirectory() as folder:
        midi_path, wav = pathlib.Path(folder) / "riffs.mid", pathlib.Path(folder) / "riffs.wav"
        midi_path.write_bytes(midi)
        played = subprocess.run(["fluidsynth", "-n", "-i", "-q", "-R", "0", "-C", "0", "-g", "0.5", "-r", str(rate),
                                 "-T", "wav", "-O", "float", "-F", str(wav), str(soundfont), str(midi_path)],
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        if played.returncode != 0 or not wav.is_file():
            said = played.stderr.strip().splitlines()
            raise MaterialError(f"fluidsynth failed (exit status {played.returncode})" + (f": {said[-1]}" if said else ""))
        written, samples = audiofile.read(wav)
    if written != rate:
        raise RuntimeError(f"fluidsynth wrote {written} Hz")
    return samples.mean(axis=0)


def fluid_riffs(patch, seed, seconds, peak=0.9, rate=RATE, soundfont=SOUNDFONT):
    """Riffs of one seed played by one of the soundfont's guitars: mono, float, `seconds` long, scaled so
    that the hardest hit peaks at `peak`."""
    bpm = int(np.random.default_rng(seed + 7).choice([84, 100, 112, 126, 140]))
    notes = RiffComposer(seed).compose(seconds * bpm / 60)
    mono = render_midi(midi_file(notes, PATCHES[patch], bpm), rate, soundfont)
    mono = np.pad(mono, (0, max(0, seconds * rate - len(mono))))[:seconds * rate]
    return (mono * (peak / max(np.max(np.abs(mono)), 1e-9))).astype(np.float32)


def plucked_strings(seed, seconds, peak=0.9, rate=RATE):
    """A second plucked-string synthesis, unlike the DI generator's: a lossy delay line with a
    two-tap loop filter, excited by a filtered noise burst whose brightness follows the picking
    strength, plucked at a random point along the string, with strums and hard single notes, heard
    through a magnetic pickup's resonant low-pass."""
    rng = np.random.default_rng(seed)
    total = np.zeros(seconds * rate)
    t = 0
    while t < len(total) - rate // 4:
        strength = float(rng.choice([0.1, 0.25, 0.5, 0.8, 1.0]))
        chord = rng.random() < 0.4
        notes = OPEN_CHORDS[rng.integers(len(OPEN_CHORDS))] if chord else [int(rng.integers(40, 86))]
        for k, note in enumerate(notes):
            start = t + int(k * int(rng.integers(200, 900)) * chord * rate / RATE)
            tone = _string(rng, note, strength, len(total) - start, rate)
            total[start:start + len(tone)] += strength * tone
        t += int(rng.uniform(0.15, 1.2) * rate)
        if rng.random() < 0.15:
            t += int(rng.uniform(0.5, 2.0) * rate)
    total = scipy.signal.lfilter(*_pickup(float(rng.uniform(3000, 5000)), float(rng.uniform(1.5, 3.0)), rate), total)
    return (total * (peak / max(np.max(np.abs(total)), 1e-9))).astype(np.float32)


def harmonic_plucks(seed, seconds, peak=0.9, rate=RATE):
    """A third kind of plucked note, made of its harmonics alone: each up to 8 kHz at 1/k of the
    fundamental, the higher the sooner gone, a note every quarter second at its own pitch and strength."""
    rng = np.random.default_rng(seed)
    x = np.zeros(int(seconds * rate))
    for start in range(0, len(x), rate // 4):
        t = np.arange(min(rate // 2, len(x) - start)) / rate
        f = 82.4 * 2 ** (rng.integers(0, 36) / 12)
        k = np.arange(1, int(8000 // f) + 1)[:, None]
        x[start:start + len(t)] += rng.uniform(0.05, 0.4) * np.sum(
            np.sin(2 * np.pi * f * k * t + rng.uniform(0, 2 * np.pi, k.shape)) * np.exp(-(3 + 2 * k) * t) / k, axis=0)
    return (x * (peak / max(np.max(np.abs(x)), 1e-9))).astype(np.float32)


def _pickup(frequency, q, rate):
    """A second-order low-pass with its resonance: a pickup's coil against the cable's capacitance."""
    w = 2 * np.pi * frequency / rate
    alpha = np.sin(w) / (2 * q)
    b = np.array([(1 - np.cos(w)) / 2, 1 - np.cos(w), (1 - np.cos(w)) / 2])
    a = np.array([1 + alpha, -2 * np.cos(w), 1 - alpha])
    return b / a[0], a / a[0]


def _string(rng, note, strength, room, rate=RATE):
    frequency = 440.0 * 2 ** ((note - 69) / 12)
    period = rate / frequency
    decay = float(rng.uniform(1.5, 6.0))  # seconds to fall 60 dB
    loss = 10 ** (-3 / (decay * frequency))
    count = min(room, int(decay * rate))
    # The loop: the fractional period by linear interpolation, and a two-tap low-pass that damps the
    # treble a little more every round. The low-pass delays by `damping` samples more, taken off the
    # interpolated part: L + fraction * (1 - damping) + damping = period. The loop reaches periods from
    # L + damping to L + 1, with fractions up to 1; a period just above a whole number would need more,
    # which makes the taps outweigh the loss at the top of the band, and the string grows without end.
    # Such a string takes less damping instead.
    damping = float(rng.uniform(0.3, 0.5))
    if period % 1.0 < damping:
        damping = period % 1.0
    length = int(period - damping)
    fraction = (period - damping - length) / (1 - damping)
    brightness = 0.2 + 0.75 * strength  # harder picking keeps more of the burst's treble
    burst = scipy.signal.lfilter([brightness], [1, brightness - 1], rng.standard_normal(length))
    pick = max(1, int(length * rng.uniform(0.08, 0.3)))
    burst[pick:] -= burst[:-pick].copy()
    loop = np.zeros(length + 2)
    loop[0] = 1.0
    loop[length] -= loss * (1 - damping) * (1 - fraction)
    loop[length + 1] -= loss * ((1 - damping) * fraction + damping)
    out = scipy.signal.lfilter([1.0], loop, np.pad(burst, (0, count)))[:count]
    envelope = np.minimum(1.0, np.linspace(count / rate, 0, count) * 20)  # no click at the cut
    return out / max(np.max(np.abs(out)), 1e-9) * envelope


def capture_signals(seconds_per_level=4, levels=(0.02, 0.1, 0.3, 0.6, 0.9)):
    """What a capture plays besides guitar: at each level a logarithmic sine sweep from 30 Hz to 16 kHz,
    steady tones over the guitar's range, noise bursts, and silence between them."""
    parts = []
    for level in levels:
        parts += [sweep(level, seconds_per_level), np.zeros(RATE // 2)]
        for frequency in (82.4, 220.0, 660.0):
            m = RATE // 2
            parts += [level * np.sin(2 * np.pi * frequency * np.arange(m) / RATE) * _fade(m)]
        parts += [np.zeros(RATE // 4), noise_burst(level, 0.5, int(level * 1000)), np.zeros(RATE // 2)]
    return np.concatenate(parts).astype(np.float32)


def sweep(level, seconds, rate=RATE, low=30.0, high=16000.0):
    """A logarithmic sine sweep from `low` to `high` Hz at peak `level`, faded in and out over 10 ms."""
    n = int(seconds * rate)
    time = np.arange(n) / rate
    growth = np.log(high / low)
    phase = 2 * np.pi * low * seconds / growth * (np.exp(time / seconds * growth) - 1)
    return level * np.sin(phase) * _fade(n, rate // 100)


def noise_burst(level, seconds, seed, rate=RATE):
    """White noise peaking at `level`, faded in and out over 10 ms."""
    noise = np.random.default_rng(seed).standard_normal(int(seconds * rate))
    return noise * (level / np.max(np.abs(noise))) * _fade(len(noise), rate // 100)


def tone(frequency, level, seconds, rate=RATE):
    """A steady sine, faded in over 10 ms."""
    n = int(seconds * rate)
    ramp = rate // 100
    return (level * np.sin(2 * np.pi * frequency * np.arange(n) / rate) * _fade(n + ramp, ramp)[:n]).astype(np.float32)


def _fade(n, ramp=441):
    envelope = np.ones(n)
    envelope[:ramp] = np.linspace(0, 1, ramp)
    envelope[-ramp:] = np.linspace(1, 0, ramp)
    return envelope
