#!/usr/bin/python3
"""Draws the demo phrase, dry and through both channels as scripts/main.sh renders them (clean at the
panel's defaults, lead at gain 14 dB), as one PNG: for each, the waveform of the whole phrase, a close-up
of a few cycles of the lick's last note, and the spectrum, so that what the amplifier does can be seen
without speakers.

usage: demo_picture.py phrase.wav clean.wav lead.wav picture.png"""

import sys
import wave

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402 (the backend is chosen first)
import numpy as np  # noqa: E402

CLOSE_UP_AT = 5.8  # seconds: inside the lick's long last note
CLOSE_UP_LENGTH = 0.02


def read_mono(path):
    """(samples as floats, rate) of the first channel of a 16-, 24- or 32-bit PCM WAV file."""
    with wave.open(path) as w:
        width, channels, rate = w.getsampwidth(), w.getnchannels(), w.getframerate()
        raw = np.frombuffer(w.readframes(w.getnframes()), dtype=np.uint8)
    frames = raw.reshape(-1, channels, width)[:, 0, :]
    # Little-endian, sign-extended into 32 bits.
    padded = np.zeros((len(frames), 4), dtype=np.uint8)
    padded[:, 4 - width:] = frames
    return padded.view("<i4")[:, 0] / 2.0**31, rate


def spectrum_db(samples, rate, size=16384):
    """(frequencies, dB) of the phrase's average power spectrum, relative to a full-scale sine and smoothed
    over sixth-octave bands, from Hann-windowed segments that overlap by half."""
    window = np.hanning(size)
    hops = range(0, len(samples) - size, size // 2)
    power = np.mean([np.abs(np.fft.rfft(samples[h:h + size] * window)) ** 2 for h in hops], axis=0)
    power /= (window.sum() / 2) ** 2
    bins = np.fft.rfftfreq(size, 1 / rate)
    centres = 40 * 2 ** (np.arange(0, np.log2(rate / 2 / 40), 1 / 24))
    smoothed = [power[(bins >= f * 2 ** (-1 / 12)) & (bins < f * 2 ** (1 / 12))].mean() for f in centres]
    return centres, 10 * np.log10(np.array(smoothed) + 1e-20)


def db(value):
    return 20 * np.log10(max(value, 1e-10))


def main(arguments):
    if len(arguments) != 4:
        sys.exit(__doc__.split("\n\n")[1])
    rows = [
        (arguments[0], "Dry guitar (the input)", "#555555"),
        (arguments[1], "Clean channel, panel defaults", "#1f77b4"),
        (arguments[2], "Lead channel, gain 14 dB", "#d62728"),
    ]
    dry, rate = read_mono(arguments[0])
    dry_frequencies, dry_spectrum = spectrum_db(dry, rate)

    figure, axes = plt.subplots(3, 3, figsize=(15, 9), gridspec_kw={"width_ratios": [3, 1.2, 2]})
    for row, (path, title, colour) in enumerate(rows):
        samples, rate = read_mono(path)
        seconds = np.arange(len(samples)) / rate
        rms, peak = np.sqrt(np.mean(samples**2)), np.abs(samples).max()

        whole = axes[row][0]
        whole.plot(seconds, samples, color=colour, linewidth=0.4)
        whole.axvspan(CLOSE_UP_AT, CLOSE_UP_AT + CLOSE_UP_LENGTH, color="orange", alpha=0.6)
        whole.set_ylim(-1, 1)
        whole.set_xlim(0, seconds[-1])
        whole.set_title(f"{title}: RMS {db(rms):.1f} dBFS, peak {db(peak):.1f} dBFS", loc="left", fontsize=11)
        whole.set_ylabel("amplitude")

        start = int(CLOSE_UP_AT * rate)
        part = slice(start, start + int(CLOSE_UP_LENGTH * rate))
        close = axes[row][1]
        close.plot(1000 * (seconds[part] - CLOSE_UP_AT), samples[part], color=colour, linewidth=1.2)
        limit = 1.1 * max(np.abs(samples[part]).max(), 1e-3)
        close.set_ylim(-limit, limit)
        close.set_title("close-up of the last note", fontsize=10)

        frequencies, spectrum = spectrum_db(samples, rate)
        shown = axes[row][2]
        if row > 0:
            shown.semilogx(dry_frequencies, dry_spectrum, color="#aaaaaa", linewidth=1.2, label="dry")
        shown.semilogx(frequencies, spectrum, color=colour, linewidth=1.4, label=title.split(",")[0])
        shown.set_xlim(40, rate / 2)
        shown.set_ylim(-120, -20)
        shown.set_ylabel("dB")
        shown.grid(True, which="both", alpha=0.25)
        shown.legend(loc="upper right", fontsize=9)
        shown.set_title("spectrum of the whole phrase (sixth-octave bands)", fontsize=10)

    axes[2][0].set_xlabel("seconds")
    axes[2][1].set_xlabel("milliseconds")
    axes[2][2].set_xlabel("Hz")
    figure.suptitle("Korvalin's demo phrase: what the two channels do to a guitar", fontsize=14)
    figure.tight_layout()
    figure.savefig(arguments[3], dpi=80)


if __name__ == "__main__":
    main(sys.argv[1:])
