"""What a listener hears of a model against the amplifier it was captured from, as numbers: the error,
the level, the energy above the cabinet's roll-off and below the guitar's range, the offset, and
distortion. Signals are arrays or lists of arrays (pieces of one recording), summed a piece at a time
in float64, so that a long recording needs no float64 copy."""

import numpy as np

RATE = 44100
PIECE = 8192  # samples summed at once
BAND_PIECE = 1 << 16  # samples in each windowed piece of the band measures: 0.7 Hz apart at 44.1 kHz


def _listed(signals):
    return [signals] if isinstance(signals, np.ndarray) and signals.ndim == 1 else list(signals)


def _sum_of_products(a, b):
    return sum(float(np.dot(np.asarray(a[k:k + PIECE], np.float64), np.asarray(b[k:k + PIECE], np.float64)))
               for k in range(0, len(a), PIECE))


def energy(signals):
    """The sum of squares over the signals."""
    return sum(_sum_of_products(s, s) for s in _listed(signals))


def esr(output, reference):
    """Error-to-signal ratio: the error's energy over the reference's, over all the pieces at once."""
    error = total = 0.0
    for o, r in zip(_listed(output), _listed(reference)):
        oo, rr, orr = _sum_of_products(o, o), _sum_of_products(r, r), _sum_of_products(o, r)
        error += oo + rr - 2 * orr
        total += rr
    return max(error, 0.0) / max(total, 1e-30)


def level_db(output, reference):
    """How much louder the output is than the reference, in dB of their RMS."""
    return float(10 * np.log10(max(energy(output), 1e-30) / max(energy(reference), 1e-30)))


def offset(x):
    """The signal's mean: the constant it plays on top of its sound."""
    return sum(float(np.sum(np.asarray(x[k:k + PIECE], np.float64))) for k in range(0, len(x), PIECE)) / max(len(x), 1)


def band_below_total_db(signals, low=None, high=None, rate=RATE):
    """How far the energy between `low` and `high` Hz lies below the whole's, in dB, with each signal's
    offset taken out first (offset() reports it): the spectra of Hann-windowed pieces of BAND_PIECE
    samples (or the whole of a shorter signal), half overlapping, summed over the signals."""
    inside = total = 0.0
    for x in _listed(signals):
        mean, length = offset(x), min(BAND_PIECE, len(x))
        if not length:
            continue
        window = np.hanning(length)
        frequencies = np.fft.rfftfreq(length, 1 / rate)
        band = np.ones_like(frequencies, bool)
        if low is not None:
            band &= frequencies >= low
        if high is not None:
            band &= frequencies < high
        for start in range(0, len(x) - length + 1, length // 2 or 1):
            piece = np.asarray(x[start:start + length], np.float64) - mean
            spectrum = np.abs(np.fft.rfft(window * piece)) ** 2
            inside += float(np.sum(spectrum[band]))
            total += float(np.sum(spectrum))
    return float(10 * np.log10(max(total, 1e-300) / max(inside, 1e-300)))


def thd(x, fundamental, rate=RATE):
    """Total harmonic distortion of a steady tone: the RMS of harmonics 2 to 10 over the fundamental's,
    each read as the energy of the bins around it."""
    x = np.asarray(x, np.float64)
    spectrum = np.abs(np.fft.rfft(x * np.hanning(len(x)))) ** 2
    step = rate / len(x)

    def near(f):
        k = int(round(f / step))
        return float(np.sum(spectrum[max(0, k - 3):k + 4]))

    harmonics = sum(near(h * fundamental) for h in range(2, 11) if h * fundamental < rate / 2)
    return float(np.sqrt(harmonics / near(fundamental)))
