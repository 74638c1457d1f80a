#!/usr/bin/python3
"""Measures what the session's rate does to Korvalin's sound, through korvalin-render at the panel's
defaults (the lead at gain 14), each against the same at the model's rate (44.1 kHz for the built-in
models), and prints the rows of docs/sample-rates.md:

- the tone stack's splits as the chain sees them: from impulse responses through a model that passes its
  input through, with each band boosted in turn, each one-pole split's -3 dB point (its low-pass is the
  ratio of the bands below it to the bands on its side), as a factor of its place at the model's rate;
- single notes: sines of amplitude 0.2 at guitar pitches from the low E to 1,319 Hz, each note's level
  against the same note at the model's rate (the range over the notes);
- the demo phrase, taken to each rate offline (korvalin.rates.resample), its level against the model's
  rate and its error-to-signal ratio against it once taken back to 44.1 kHz;
- below the model's rate, the same against the model-rate render taken to the session's rate, which
  cannot carry what lies above its band;
- the splits of a capture at 48 kHz in sessions at 44.1 and 48 kHz, as -3 dB points;
- the demo phrase at 48 and 96 kHz taken back to 44.1 kHz against the 44.1 kHz render, and a capture
  (the lead capture fixture, 48 kHz) in a 44.1 kHz session against it at 48 kHz, with the error below the
  bridge's band edge, 19.84 kHz, and the share of the reference's energy above it; first through the
  model that passes its input through, which shows what the conversions alone leave;
- how much each channel magnifies a small difference in its input, and what the offline converter
  leaves of the phrase taken to each rate and back.

usage: rate_survey.py <korvalin-render> <korvalin-demo-phrase> <capture.nam>"""

import subprocess
import sys
import tempfile
from pathlib import Path

import numpy as np

from korvalin import audiofile, rates, sound

MODEL_RATE = 44100
RATES = [22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000, 8000, 11025]
SPLITS = [200, 2000, 5000]  # Hz
NOTES = [82.4, 110.0, 146.8, 196.0, 246.9, 329.6, 440.0, 659.3, 880.0, 1318.5]
CHANNELS = {"clean": (), "lead": ("--channel", "lead", "--lead-gain", "14")}
BANDS = ["bass", "middle", "treble"]
BRIDGE_BAND_EDGE = rates.band_edge(48000, 44100)  # 19.84 kHz


def level(samples):
    return 10 * np.log10(np.mean(np.square(samples)) + 1e-30)


def esr_below(output, reference, rate, edge):
    """The error-to-signal ratio of the part of the error below `edge` Hz, against the whole reference."""
    error = np.fft.rfft(reference - output)
    below = np.fft.rfftfreq(len(reference), 1 / rate) < edge
    return float(np.sum(np.abs(error[below]) ** 2) / np.sum(np.abs(np.fft.rfft(reference)) ** 2))


def lag(output, reference):
    """How many samples the output lies behind the reference, where their cross-correlation peaks."""
    size = 2 * len(reference)
    correlation = np.fft.irfft(np.fft.rfft(output, size) * np.conj(np.fft.rfft(reference, size)), size)
    best = int(np.argmax(correlation))
    return best if best < len(reference) else best - size


def share_above(samples, rate, edge):
    spectrum = np.abs(np.fft.rfft(samples)) ** 2
    return float(np.sum(spectrum[np.fft.rfftfreq(len(samples), 1 / rate) >= edge]) / np.sum(spectrum))


def split_points(render, rate, model, model_rate, knobs):
    """The -3 dB points of the tone stack's three one-pole splits, as a session at `rate` hears them, or
    None where one lies beyond the bridge's band. `knobs` names the channel's tone knobs and sets the
    rest so that the model passes what the tone stack gives it."""
    impulse = np.zeros(2 * rate)
    impulse[rate] = 0.1
    flat = render(impulse, rate, "--model", model, *knobs(None))
    boosted = {band: np.fft.rfft(render(impulse, rate, "--model", model, *knobs(band)) - flat)
               for band in BANDS + ["presence"]}
    whole = sum(boosted.values())
    lowpasses = [boosted["bass"] / (boosted["bass"] + boosted["middle"]),
                 (boosted["bass"] + boosted["middle"]) / whole,
                 boosted["treble"] / (boosted["treble"] + boosted["presence"])]
    frequencies = np.fft.rfftfreq(len(impulse), 1 / rate)
    inside = (frequencies > 10) & (frequencies < rates.band_edge(rate, model_rate))
    points = []
    for lowpass in lowpasses:
        gain = 20 * np.log10(np.abs(lowpass) + 1e-30) + 10 * np.log10(2)  # 0 at -3 dB
        if not np.any(inside & (gain < 0)):
            points.append(None)
            continue
        below = np.argmax(inside & (gain < 0))
        share = gain[below - 1] / (gain[below - 1] - gain[below])
        points.append(frequencies[below - 1] + share * (frequencies[below] - frequencies[below - 1]))
    return points


def ours_knobs(band):
    knobs = ["--clean-gain", "0", "--master", "0"]
    if band == "presence":
        knobs += ["--presence", "8"]
    elif band:
        knobs += [f"--clean-{band}", "8"]
    return knobs


def capture_knobs(band):
    return [] if band is None else ["--presence", "8"] if band == "presence" else [f"--clean-{band}", "8"]


def db_range(changes):
    """The changes' range in dB, or ±0.00 where every one rounds to nothing."""
    changes = np.atleast_1d(changes)
    if np.max(np.abs(changes)) < 0.005:
        return "±0.00"
    return f"{changes.min():+.2f} to {changes.max():+.2f}" if len(changes) > 1 else f"{changes[0]:+.2f}"


def percent(ratio):
    return "0" if ratio == 0 else f"{100 * ratio:.1g}%"


def row(*cells):
    return ("| " + " | ".join(cells) + " |").replace("-", "\N{MINUS SIGN}")


def rate_table(render, phrase, ours):
    """The table's rows, and below it, for the rates under the model's, the same against what those
    rates can carry of the model-rate renders."""
    notes, phrases = {}, {}
    for rate in RATES:
        t = np.arange(rate // 2) / rate
        for channel, options in CHANNELS.items():
            notes[rate, channel] = [render(0.2 * np.sin(2 * np.pi * f * t) * np.minimum(1, t / 0.01), rate,
                                           *options) for f in NOTES]
            phrases[rate, channel] = render(rates.resample(phrase, MODEL_RATE, rate), rate, *options)
    at_model = split_points(render, MODEL_RATE, ours, MODEL_RATE, ours_knobs)

    def compare(rate, channel, carried):
        """The notes' level changes, the phrase's, and its ESR against the model-rate render: taken to
        this rate when `carried`, else with this rate's render taken back to the model's."""
        note_changes = []
        for note, reference in zip(notes[rate, channel], notes[MODEL_RATE, channel]):
            if carried:
                reference, reference_rate = rates.resample(reference, MODEL_RATE, rate)[:len(note)], rate
            else:
                reference_rate = MODEL_RATE
            note_changes.append(level(note[rate // 4:]) - level(reference[reference_rate // 4:]))
        output, reference = phrases[rate, channel], phrases[MODEL_RATE, channel]
        if carried:
            reference = rates.resample(reference, MODEL_RATE, rate)[:len(output)]
        else:
            output = rates.resample(output, rate, MODEL_RATE)[:len(reference)]
        return note_changes, level(output) - level(reference), sound.esr(output, reference)

    figures = {(rate, channel, carried): compare(rate, channel, carried)
               for rate in RATES for channel in CHANNELS for carried in (False, True)
               if rate < MODEL_RATE or not carried}

    def cells(rate, carried):
        figures_here = [figures[rate, channel, carried] for channel in CHANNELS]
        return [" / ".join(db_range(f[0]) for f in figures_here) + " dB",
                " / ".join(db_range(f[1]) for f in figures_here) + " dB",
                " / ".join(percent(f[2]) for f in figures_here)]

    print("| session rate | tone stack splits | single notes, clean / lead | demo phrase's level, clean / lead |"
          " demo phrase's ESR, clean / lead |")
    print("|---|---|---|---|---|")
    for rate in RATES:
        points = split_points(render, rate, ours, MODEL_RATE, ours_knobs)
        splits = ", ".join("\N{EM DASH}" if p is None else f"{nominal * p / m:,.0f}"
                           for nominal, p, m in zip(SPLITS, points, at_model)) + " Hz"
        print(row(f"{rate / 1000:g} kHz", splits, *cells(rate, False)))
    goal = [f for (rate, _, carried), f in figures.items() if rate >= 22050 and not carried]
    print(f"\nFrom 22.05 to 192 kHz the largest change of a note is {max(np.max(np.abs(f[0])) for f in goal):.4f} dB,"
          f" of the phrase {max(abs(f[1]) for f in goal):.1e} dB.")
    print("\nBelow the model's rate, against the model-rate render taken to the session's rate:\n")
    print("| session rate | single notes, clean / lead | demo phrase's level, clean / lead |"
          " demo phrase's ESR, clean / lead |")
    print("|---|---|---|---|")
    for rate in RATES:
        if rate < MODEL_RATE:
            print(row(f"{rate / 1000:g} kHz", *cells(rate, True)))
    print(f"\nThe tone stack's -3 dB points at {MODEL_RATE / 1000:g} kHz: "
          + ", ".join(f"{p:,.0f}" for p in at_model) + " Hz")


def capture_splits(render, capture):
    """A 48 kHz capture's splits, as -3 dB points, in sessions at 44.1 and 48 kHz."""
    for rate in (44100, 48000):
        points = split_points(render, rate, capture, 48000, capture_knobs)
        print(f"A 48 kHz capture's splits in a {rate / 1000:g} kHz session, -3 dB points: "
              + ", ".join(f"{p:,.0f}" for p in points) + " Hz")


def lined_up(render, phrase, capture, ours):
    """The demo phrase at 48 and 96 kHz taken back to 44.1 kHz, and a capture in a 44.1 kHz session
    taken to its own rate, against the render at the model's rate; first through the model that passes its
    input through, which shows what the conversions alone leave."""
    print("\n| render | lag | ESR | below 19.84 kHz | reference above 19.84 kHz | level |")
    print("|---|---|---|---|---|---|")

    def line(name, output, reference, rate):
        output = output[:len(reference)]
        print(row(name, f"{lag(output, reference)}", percent(sound.esr(output, reference)),
                  percent(esr_below(output, reference, rate, BRIDGE_BAND_EDGE)),
                  percent(share_above(reference, rate, BRIDGE_BAND_EDGE)),
                  db_range(sound.level_db(output, reference)) + " dB"))

    passing = ("--model", ours, "--clean-gain", "0", "--master", "0")
    for channel, options in {"passed through": passing, **CHANNELS}.items():
        reference = render(phrase, MODEL_RATE, *options)
        for rate in (48000, 96000):
            output = render(rates.resample(phrase, MODEL_RATE, rate), rate, *options)
            line(f"{channel}, at {rate / 1000:g} kHz", rates.resample(output, rate, MODEL_RATE), reference,
                 MODEL_RATE)
    at_48 = rates.resample(phrase, MODEL_RATE, 48000)
    reference = render(at_48, 48000, "--model", capture)
    output = render(phrase, MODEL_RATE, "--model", capture)
    line("capture at 48 kHz, in a 44.1 kHz session, taken to 48 kHz",
         rates.resample(output, MODEL_RATE, 48000), reference, 48000)
    line("the same, the capture taken to 44.1 kHz", output, rates.resample(reference, 48000, MODEL_RATE),
         MODEL_RATE)


def converter_floor(phrase):
    """What the offline converter leaves of the phrase, taken from 44.1 kHz to each rate and back."""
    def floor(rate):
        back = rates.resample(rates.resample(phrase, MODEL_RATE, rate), rate, MODEL_RATE)[:len(phrase)]
        return f"{rate / 1000:g} kHz {percent(sound.esr(back, phrase))}"

    floors = [floor(rate) for rate in RATES if rate != MODEL_RATE]
    print("\nThe offline converter, from 44.1 kHz to each rate and back, leaves the phrase within an ESR of: "
          + ", ".join(floors))


def magnification(render, phrase):
    """What each channel makes of a small difference in its input: noise to half the band added to the
    phrase at an ESR of 1e-6, against the phrase's render."""
    noise = np.random.default_rng(1).standard_normal(len(phrase))
    noise = rates.resample(rates.resample(noise, MODEL_RATE, MODEL_RATE // 2), MODEL_RATE // 2, MODEL_RATE)
    noise = noise[:len(phrase)] * np.sqrt(1e-6 * np.sum(phrase ** 2) / np.sum(noise[:len(phrase)] ** 2))
    made = [f"{channel} {sound.esr(render(phrase + noise, MODEL_RATE, *o), render(phrase, MODEL_RATE, *o)):.1e}"
            for channel, o in CHANNELS.items()]
    print("\nAn input differing by an ESR of 1e-6 gives outputs differing by: " + ", ".join(made))


def main(arguments):
    if len(arguments) != 3:
        sys.exit(__doc__.split("\n\n")[-1])
    tool, phrase_tool, capture = arguments

    def render(samples, rate, *options):
        return rates.render(tool, samples, rate, *options)

    with tempfile.TemporaryDirectory() as folder:
        subprocess.run([phrase_tool, Path(folder) / "phrase.wav"], check=True)
        # From a tenth of a second of silence, as a session plays it: the phrase starts on its first sample,
        # and what the converters ring before it would otherwise fall before the file's start.
        phrase = np.concatenate([np.zeros(MODEL_RATE // 10),
                                 audiofile.read(Path(folder) / "phrase.wav")[1][0].astype(np.float64)])
        ours, identity_capture = Path(folder) / "identity.json", Path(folder) / "identity.nam"
        ours.write_text(rates.IDENTITY_MODEL)
        identity_capture.write_text(rates.IDENTITY_CAPTURE)
        rate_table(render, phrase, ours)
        capture_splits(render, identity_capture)
        lined_up(render, phrase, capture, ours)
        magnification(render, phrase)
        converter_floor(phrase)


if __name__ == "__main__":
    main(sys.argv[1:])
