"""Checks a DI and the amplifier's recording of it before training, and lines them up in time."""

import numpy as np

SAMPLE_RATE = 44100
SILENCE_PEAK = 10 ** (-60 / 20)
FULL_SCALE = 0.999
CLIPPED_RUN = 3          # samples in a row at full scale that count as clipping
MAX_DELAY_SECONDS = 0.5


class PairError(Exception):
    """A reason why this pair cannot be trained on, worded for the person who recorded it."""


def _mono(name, rate, samples):
    if rate != SAMPLE_RATE:
        raise PairError(f"the {name} is at {rate} Hz; the plug-in's models run at {SAMPLE_RATE} Hz, "
                        f"so record or export it at {SAMPLE_RATE} Hz")
    if samples.shape[0] != 1:
        raise PairError(f"the {name} has {samples.shape[0]} channels; give a mono file")
    return samples[0].astype(np.float64)


def _clipped_runs(x):
    """Starts of the runs of CLIPPED_RUN or more samples at full scale."""
    at_full = np.concatenate(([False], np.abs(x) >= FULL_SCALE, [False]))
    edges = np.flatnonzero(np.diff(at_full.astype(np.int8)))
    starts, ends = edges[0::2], edges[1::2]
    return starts[ends - starts >= CLIPPED_RUN]


def _check_level(name, x):
    peak = float(np.max(np.abs(x))) if len(x) else 0.0
    if peak < SILENCE_PEAK:
        raise PairError(f"the {name} is silent (its peak is {20 * np.log10(max(peak, 1e-12)):.0f} dBFS)")
    runs = _clipped_runs(x)
    if len(runs):
        raise PairError(f"the {name} clips: {len(runs)} runs of {CLIPPED_RUN} or more samples at full "
                        f"scale, the first at {runs[0] / SAMPLE_RATE:.2f} s; record it at a lower level")


def delay(di, amp):
    """How many samples the recording lags the DI (negative when it leads), from their
    cross-correlation divided by the DI's own spectrum, which a guitar's strong low notes would
    otherwise smear: what is left is the amplifier's response to a click. Taken at the response's
    onset, the first lag that reaches a quarter of its peak, rather than at the peak itself: the
    peak lies inside the amplifier's own response, which the model has to learn, not lose."""
    reach = min(int(MAX_DELAY_SECONDS * SAMPLE_RATE), len(di) - 1)
    n = 1 << int(np.ceil(np.log2(len(di) + len(amp))))
    spectrum = np.fft.rfft(di, n)
    power = np.abs(spectrum) ** 2
    cross = np.fft.irfft(np.fft.rfft(amp, n) * np.conj(spectrum) / (power + 1e-3 * np.mean(power)), n)
    lags = np.concatenate((np.arange(-reach, 0), np.arange(0, reach + 1)))
    strength = np.abs(np.concatenate((cross[n - reach:], cross[:reach + 1])))
    peak = int(np.argmax(strength))
    onset = peak
    while onset > 0 and strength[onset - 1] >= 0.25 * strength[peak]:
        onset -= 1
    return int(lags[onset])


def prepare(di_rate, di_samples, amp_rate, amp_samples):
    """Checks the pair and returns (di, amp, delay) as float64 arrays of equal length with the
    recording's delay removed. Raises PairError with the reason when the pair can't be used."""
    di = _mono("DI", di_rate, di_samples)
    amp = _mono("amplifier recording", amp_rate, amp_samples)
    if len(di) != len(amp):
        raise PairError(f"the DI is {len(di)} samples long and the amplifier recording {len(amp)}; "
                        "export both from the same take at the same length")
    for name, x in (("DI", di), ("amplifier recording", amp)):
        _check_level(name, x)
    lag = delay(di, amp)
    if lag > 0:
        di, amp = di[:-lag], amp[lag:]
    elif lag < 0:
        di, amp = di[-lag:], amp[:lag]
    return di, amp, lag
