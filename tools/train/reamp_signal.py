"""The standard reamp signal: one file that a user plays through their amplifier and records. Clicks at
known places at its start and its end give the recording's delay to the sample and any drift between
the player's and the recorder's clocks; sweeps, noise, steady tones, sampled-guitar riffs and strings
from soft to very hard picking are the material to train on; and its last section, riffs on a patch
that nothing before it comes from, is held out to measure the model on.

The same bytes on every run at a given rate (fluidsynth and the string synthesis are repeatable)."""

import dataclasses
from typing import List

import numpy as np
import scipy.fft
import scipy.signal

from korvalin import audiofile

import instrument_material as material
import recording_pair

RATES = (44100, 48000)
CLICK_LEVEL = 0.8
# Seconds into a click group: irregular gaps, so that no other spacing of the three lines them all up,
# each over a second, so that a response has died away before the next click.
CLICK_OFFSETS = (1.0, 2.5, 4.25)
CLICK_GROUP = 5.5
LEVELS = (0.03, 0.1, 0.3, 0.6, 0.9)
TONES = (82.4, 220.0, 660.0)
TONE_LEVELS = (0.1, 0.3, 0.9)
HELD_OUT = "held-out riffs"
# Finding the delay from the clicks.
BEFORE = 0.25            # seconds a recording may lead the DI by
AFTER = 0.5              # seconds it may lag it by
RINGING = 0.25           # seconds of a click's response looked at after the latest start
NOISE_FROM = 0.1         # the noise floor is read from here to where the first click could answer
DEPTH = 1e-4             # a response starts where it leaves silence: 80 dB below its peak
START_DB = -70.0         # a real amplifier's first sample lies this far below its peak, or less
RISE_DB = 3.0            # below that, a response is taken to rise at least this fast per sample
FOUND_DB = 20.0          # a response to the clicks must stand this far above the noise
CLARITY_SHOWN = 150.0    # dB; a digital recording is silent before the clicks
DRIFT_LIMIT = 2          # samples of drift between the groups that are set right
MATCH = 1e-3             # the most a DI may differ from the signal, after a 16-bit or better export


@dataclasses.dataclass(frozen=True)
class Section:
    name: str
    start: int     # samples
    length: int
    what: str

    @property
    def end(self):
        return self.start + self.length


@dataclasses.dataclass(frozen=True)
class Layout:
    rate: int
    sections: List[Section]

    @property
    def length(self):
        return self.sections[-1].end

    def section(self, name):
        return next(s for s in self.sections if s.name == name)

    def clicks(self, group):
        """Sample positions of a click group's clicks: group "start clicks" or "end clicks"."""
        start = self.section(group).start
        return [start + round(offset * self.rate) for offset in CLICK_OFFSETS]


def _click_group(rate):
    group = np.zeros(round(CLICK_GROUP * rate))
    for offset in CLICK_OFFSETS:
        group[round(offset * rate)] = CLICK_LEVEL
    return group


def _silence(seconds, rate):
    return np.zeros(round(seconds * rate))


def _then_silence(samples, seconds, rate):
    return np.concatenate((samples, _silence(seconds, rate)))


def _faded_tone(frequency, level, seconds, rate):
    tone = material.tone(frequency, level, seconds, rate).astype(np.float64)
    ramp = rate // 100
    tone[-ramp:] *= np.linspace(1, 0, ramp)
    return tone


def _sweeps(rate):
    return np.concatenate([_then_silence(material.sweep(level, 4, rate), 0.5, rate) for level in LEVELS])


def _noise(rate):
    return np.concatenate([_then_silence(material.noise_burst(level, 1, 700 + k, rate), 0.25, rate)
                           for k, level in enumerate(LEVELS)])


def _tones(rate):
    return np.concatenate([_then_silence(_faded_tone(f, level, 1, rate), 0.1, rate)
                           for f in TONES for level in TONE_LEVELS])


def _riffs(rate):
    return np.concatenate([_then_silence(material.fluid_riffs(patch, seed, seconds, peak, rate), 1, rate)
                           for patch, seed, seconds, peak in (("clean", 801, 35, 0.9), ("jazz", 802, 30, 0.9),
                                                              ("nylon", 803, 15, 0.5))])


def _strings(rate):
    return np.concatenate([_then_silence(material.plucked_strings(seed, seconds, peak, rate), 1, rate)
                           for seed, seconds, peak in ((804, 18, 0.9), (805, 7, 0.3))])


_LEVELS_TEXT = ", ".join(f"{level:g}" for level in LEVELS)
# name, seconds, what it holds, how it is made. The seeds of the riffs and strings are the signal's own.
SECTIONS = [
    ("start clicks", CLICK_GROUP,
     f"silence, then clicks of {CLICK_LEVEL:g} at {', '.join(f'{o:g}' for o in CLICK_OFFSETS)} s", _click_group),
    ("sweeps", 4.5 * len(LEVELS), f"logarithmic sine sweeps from 30 Hz to 16 kHz, 4 s each, at peaks of {_LEVELS_TEXT}",
     _sweeps),
    ("noise", 1.25 * len(LEVELS), f"white noise bursts of 1 s at peaks of {_LEVELS_TEXT}", _noise),
    ("tones", 1.1 * len(TONES) * len(TONE_LEVELS),
     "steady tones of 1 s at 82.4, 220 and 660 Hz, each at peaks of 0.1, 0.3 and 0.9", _tones),
    ("riffs", 83, "sampled-guitar riffs (fluidsynth): the clean patch for 35 s and the jazz patch for 30 s peaking "
                  "at 0.9, the nylon patch for 15 s peaking at 0.5; each phrase at its own strength, soft to very hard",
     _riffs),
    ("strings", 27, "plucked strings of our own synthesis, soft to very hard picking: 18 s peaking at 0.9, 7 s at 0.3",
     _strings),
    ("silence", 2, "silence", lambda rate: _silence(2, rate)),
    (HELD_OUT, 20, "riffs on the steel-string patch, which nothing before them comes from; held out to measure "
                   "the model on", lambda rate: material.fluid_riffs("steel", 806, 20, 0.9, rate)),
    ("silence before the end", 2, "silence", lambda rate: _silence(2, rate)),
    ("end clicks", CLICK_GROUP, "the start's clicks again, for any drift between the clocks", _click_group),
]


def layout(rate=RATES[0]):
    """Where each section lies at this rate, without making the signal."""
    sections, start = [], 0
    for name, seconds, what, _ in SECTIONS:
        length = round(seconds * rate)
        sections.append(Section(name, start, length, what))
        start += length
    return Layout(rate, sections)


def signal(rate=RATES[0]):
    """The whole signal at this rate, as float32 samples."""
    parts = [make(rate) for _, _, _, make in SECTIONS]
    for part, section in zip(parts, layout(rate).sections):
        assert len(part) == section.length, section.name
    return np.concatenate(parts).astype(np.float32)


def write(path, rate=RATES[0]):
    """Writes the signal as a 32-bit float WAV file."""
    audiofile.write(path, rate, signal(rate))


def identify(di, rate):
    """The layout of the standard signal if `di` is it, else None: as written or saved again at 16 bits or
    more, recognised by its clicks and its sweeps, which need no synthesis to check."""
    if rate not in RATES:
        return None
    shape = layout(rate)
    if len(di) != shape.length:
        return None
    for name, expected in (("start clicks", _click_group(rate)), ("end clicks", _click_group(rate)),
                           ("sweeps", _sweeps(rate))):
        section = shape.section(name)
        if np.max(np.abs(np.asarray(di[section.start:section.end], np.float64) - expected)) > MATCH:
            return None
    return shape


@dataclasses.dataclass(frozen=True)
class ClickDelay:
    """The recording's delay behind the DI from the answers to the start's clicks, the drift of the end's
    answers against them, how far the answers stand above the noise, and by how many samples the delay
    was set early because the first samples of the answer lay in the noise."""
    samples: int
    drift: int
    clarity: float
    early: int
    rate: int
    polarity: int = 1  # -1 where the answer to a click starts downwards

    def describe(self):
        n = self.samples
        text = (f"The DI is the standard reamp signal: its clicks give a delay of {n} samples "
                f"({1000 * n / self.rate:.1f} ms), ")
        if self.early:
            text += (f"set {self.early} samples early, since the first samples of the amplifier's answer lie "
                     f"in the recording's noise ({self.clarity:.0f} dB below its peak). ")
        else:
            text += f"exact to the sample (the amplifier's answer stands {self.clarity:.0f} dB above the noise). "
        if abs(self.drift) >= DRIFT_LIMIT:
            text += (f"The clicks at the end answer {self.drift} samples later than those at the start: the clocks "
                     "that played and recorded it differ, so the recording is resampled to undo that. ")
        else:
            text += "The clicks at the end answer where those at the start do: no drift between the clocks. "
        return text + recording_pair.polarity_text(
            self.polarity, "its answer to a click starts " + ("downwards" if self.polarity < 0 else "upwards"))


def _answer(shape, amp, group):
    """(onset, clarity in dB, samples set early, polarity) of the answers to a click group: the sum of the
    recording after each click, which starts where it leaves the silence before the first click, upwards
    (1) or downwards (-1)."""
    rate, clicks = shape.rate, shape.clicks(group)
    before, after = round(BEFORE * rate), round((AFTER + RINGING) * rate)
    # Measured from the silence's own level, so that an offset in the recording is neither noise nor answer.
    quiet = np.asarray(amp[shape.section(group).start + round(NOISE_FROM * rate):clicks[0] - before], np.float64)
    baseline = float(np.mean(quiet)) if len(quiet) else 0.0
    total = np.zeros(before + after)
    for p in clicks:
        total += np.asarray(amp[p - before:p + after], np.float64) - baseline
    noise = len(clicks) * max(float(np.max(np.abs(quiet - baseline))), np.finfo(np.float32).tiny)
    peak = float(np.max(np.abs(total)))
    clarity = min(20 * np.log10(max(peak, 1e-30) / noise), CLARITY_SHOWN)
    threshold = max(2 * noise, DEPTH * peak)
    first = int(np.flatnonzero(np.abs(total) > threshold)[0]) if peak > threshold else before
    level = 20 * np.log10(threshold / max(peak, 1e-30))
    early = int(np.ceil((level - START_DB) / RISE_DB)) if level > START_DB else 0
    return first - before - early, clarity, early, int(np.sign(total[first])) or 1


def click_delay(shape, amp):
    """The ClickDelay of a recording of the standard signal, or None when it does not answer the clicks
    (a noise gate, or another recording)."""
    start, clarity, early, polarity = _answer(shape, amp, "start clicks")
    end, end_clarity, _, _ = _answer(shape, amp, "end clicks")
    if min(clarity, end_clarity) < FOUND_DB:
        return None
    return ClickDelay(start, end - start, clarity, early, shape.rate, polarity)


def undrift(amp, shape, found):
    """The recording resampled so that the end's clicks answer where the start's do."""
    if abs(found.drift) < DRIFT_LIMIT:
        return amp
    span = shape.clicks("end clicks")[0] - shape.clicks("start clicks")[0]
    # Resampled whole, through the spectrum, with silence after it so that its end does not wrap round
    # onto its start.
    padded = scipy.fft.next_fast_len(len(amp) + shape.rate)
    length = round(padded * span / (span + found.drift))
    out = scipy.signal.resample(np.pad(np.asarray(amp, np.float64), (0, padded - len(amp))), length)
    return np.pad(out, (0, max(0, len(amp) - length)))[:len(amp)].astype(np.float32)
