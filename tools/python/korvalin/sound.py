"""What a listener hears of a model against the amplifier it was captured from, as numbers: the error,
the level, the energy above the cabinet's roll-off and below the guitar's range, and distortion."""

import numpy as np

RATE = 44100


def esr(output, reference):
    """Error-to-signal ratio."""
    output, reference = np.asarray(output, np.float64), np.asarray(reference, np.float64)
    return float(np.sum((reference - output) ** 2) / max(np.sum(reference ** 2), 1e-30))


def level_db(output, reference):
    """How much louder the output is than the reference, in dB of their RMS."""
    energy = lambda x: np.sum(np.square(np.asarray(x, np.float64)))
    return float(10 * np.log10(max(energy(output), 1e-30) / max(energy(reference), 1e-30)))


def band_below_total_db(x, low=None, high=None):
    """How far the energy between `low` and `high` Hz lies below the whole signal's, in dB."""
    spectrum = np.abs(np.fft.rfft(np.asarray(x, np.float64) * np.hanning(len(x)))) ** 2
    frequencies = np.fft.rfftfreq(len(x), 1 / RATE)
    band = np.ones_like(frequencies, bool)
    if low is not None:
        band &= frequencies >= low
    if high is not None:
        band &= frequencies < high
    return float(10 * np.log10(max(np.sum(spectrum), 1e-300) / max(np.sum(spectrum[band]), 1e-300)))


def thd(x, fundamental):
    """Total harmonic distortion of a steady tone: the RMS of harmonics 2 to 10 over the fundamental's,
    each read as the energy of the bins around it."""
    x = np.asarray(x, np.float64)
    spectrum = np.abs(np.fft.rfft(x * np.hanning(len(x)))) ** 2
    step = RATE / len(x)

    def energy(f):
        k = int(round(f / step))
        return float(np.sum(spectrum[max(0, k - 3):k + 4]))

    harmonics = sum(energy(h * fundamental) for h in range(2, 11) if h * fundamental < RATE / 2)
    return float(np.sqrt(harmonics / energy(fundamental)))
