"""Checks a DI and the amplifier's recording of it before training, and lines them up in time."""

import dataclasses
from typing import Optional

import numpy as np

SAMPLE_RATE = 44100
SILENCE_PEAK = 10 ** (-60 / 20)
FULL_SCALE = 0.999
CLIPPED_RUN = 3          # samples in a row at full scale that count as clipping
MAX_DELAY_SECONDS = 0.5
# Finding the delay (see delay()).
SEGMENT = 8192           # samples in each piece the amplifier's response is averaged over
RISE_WITHIN = 256        # a response reaches its peak within this many samples of its start
FLOOR_SPAN = 512         # the noise floor is measured over this many lags before those
WINDOW = 8               # lags whose energy is taken together, so a response's own zeros don't end it
CLEAR = 10.0             # 10 dB above the floor: clearly response
START_DEPTH = 1e-5       # the response starts where it comes within 50 dB of its peak
MARGIN = 2               # samples more, for the smearing of a response limited to the DI's band
CLEAR_START_DB = 50      # a response's peak this far above the floor shows its start above the noise
PLACED_START_DB = 25     # this far, the start is extrapolated; less, it is put as early as it can be
FOUND_DB = 10            # less than this, there is no response to speak of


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


@dataclasses.dataclass(frozen=True)
class Delay:
    """How many samples the recording lags the DI (negative when it leads), and how clearly the
    amplifier's response stood out of the noise of its estimate: None when it was given by hand."""
    samples: int
    clarity: Optional[float] = None

    def describe(self):
        """What was removed and how sure that is, worded for the person who recorded the pair."""
        n = self.samples
        text = f"Removed a delay of {n} samples ({1000 * n / SAMPLE_RATE:.1f} ms)"
        if self.clarity is None:
            return text + ", as given."
        text += (": the recording lags the DI by that much or a little more." if n >= 0 else
                 f": the recording leads the DI by at most {-n} samples.")
        text += f" The amplifier's response stands {self.clarity:.0f} dB above the noise of the estimate"
        if self.clarity >= CLEAR_START_DB:
            return text + (", its start clear of it: the delay is sure, set a few samples early on purpose, "
                           "since a model can learn a short delay but cannot answer before it is played to.")
        if self.clarity >= PLACED_START_DB:
            return text + (f", but its first {CLEAR_START_DB - self.clarity:.0f} dB are lost in it: its start is "
                           "extrapolated from its rise and the delay set early enough to be safe, which leaves "
                           "the model a few samples of delay to learn.")
        return text + (" (a short or very distorted recording), too little to place its start: the delay is set "
                       f"as early as that start can be, {RISE_WITHIN} samples before the response's peak. The "
                       "model can learn the delay left, at some cost; a longer recording, or --delay with the "
                       "interface's latency if you know it, does better.")


def _peak_lag(di, amp, reach):
    """The lag, within reach, of the largest value of the cross-correlation divided by the DI's own
    spectrum, over the whole recording."""
    n = 1 << int(np.ceil(np.log2(len(di) + len(amp))))
    spectrum = np.fft.rfft(di, n)
    power = np.abs(spectrum) ** 2
    cross = np.fft.irfft(np.fft.rfft(amp, n) * np.conj(spectrum) / (power + 1e-3 * np.mean(power)), n)
    strength = np.abs(np.concatenate((cross[n - reach:], cross[:reach + 1])))
    return int(np.argmax(strength)) - reach


def _response(di, amp, lag):
    """The amplifier's response to a click at lags lag - SEGMENT / 2 to lag + SEGMENT / 2 - 1, from
    the cross-spectrum and the DI's spectrum summed over overlapping pieces of the pair: their sum
    holds what the amplifier does with the DI while its distortion, noise to a linear response,
    averages down. The pieces are not windowed, since a window would lower the noise far from lag
    and so make the noise floor look lower than it is near the response."""
    x, y = (di[:len(di) - lag], amp[lag:]) if lag >= 0 else (di[-lag:], amp[:len(amp) + lag])
    cross = np.zeros(SEGMENT // 2 + 1, complex)
    power = np.zeros(SEGMENT // 2 + 1)
    for start in range(0, max(len(x) - SEGMENT, 0) + 1, SEGMENT // 2):
        x_piece = np.fft.rfft(x[start:start + SEGMENT], SEGMENT)
        cross += np.fft.rfft(y[start:start + SEGMENT], SEGMENT) * np.conj(x_piece)
        power += np.abs(x_piece) ** 2
    return np.roll(np.fft.irfft(cross / (power + 1e-3 * np.mean(power)), SEGMENT), SEGMENT // 2)


def delay(di, amp):
    """How many samples the recording lags the DI, as a Delay. The amplifier's response to a click
    comes from the cross-correlation of the two divided by the DI's own spectrum, which a guitar's
    strong low notes would otherwise smear; the delay is where that response starts, never later:
    removing more than the true delay would ask a model to answer before it is played to, which no
    causal network can, while removing less only leaves it a few samples of delay to learn.

    A loudspeaker's response can rise for tens of samples before its peak, so the start is taken
    where the response comes within 50 dB of its peak, a level the first samples of a real
    amplifier's response pass: a cabinet that peaks 80 samples late may whisper at -36 dB from its
    third sample on. The noise floor is the estimate's level well before the peak, where
    no response is; walking back from the peak, the start is where the response falls to 10 dB above
    that floor, or to its own 50 dB level if that lies higher. When the floor hides part of the rise,
    the start is extrapolated at the rise's mean slope from there to the peak: rises slow down
    towards their peak, so below the floor they are steeper and the extrapolation errs early. Nearly
    hidden in the noise, the start is put as early as it can be."""
    reach = min(int(MAX_DELAY_SECONDS * SAMPLE_RATE), len(di) - 1)
    coarse = _peak_lag(di, amp, reach)
    response = _response(di, amp, coarse)
    centre = SEGMENT // 2
    peak = centre - RISE_WITHIN + int(np.argmax(np.abs(response[centre - RISE_WITHIN:centre + RISE_WITHIN])))
    energy = np.concatenate(([0.0], np.cumsum(response ** 2)))
    near = (energy[WINDOW:] - energy[:-WINDOW]) / WINDOW  # near[t]: mean energy over lags t to t + WINDOW - 1
    first = peak - RISE_WITHIN
    floor = max((energy[first] - energy[first - FLOOR_SPAN]) / FLOOR_SPAN, np.finfo(float).tiny)
    top = first + int(np.argmax(near[first:peak + 1]))
    clarity = 10 * np.log10(near[top] / floor)
    if clarity < FOUND_DB:
        raise PairError(f"the amplifier recording does not follow the DI clearly enough to find its delay (its "
                        f"response stands only {clarity:.0f} dB above the noise); if it is the recording of this "
                        "DI, give the delay with --delay SAMPLES, 0 when the interface adds none")
    start_level = START_DEPTH * near[top]
    threshold = max(CLEAR * floor, start_level)
    start = top
    while start > first and near[start - 1] >= threshold:
        start -= 1
    if clarity < PLACED_START_DB:
        start = first
    elif threshold > start_level:
        slope = 10 * np.log10(near[top] / threshold) / max(top - start, 1)
        start -= int(np.ceil(10 * np.log10(threshold / start_level) / slope))
    return Delay(coarse + max(start - MARGIN, first) - centre, float(clarity))


def prepare(di_rate, di_samples, amp_rate, amp_samples, delay_samples=None):
    """Checks the pair and returns (di, amp, Delay) with di and amp float64 arrays of equal length and
    the recording's delay removed: delay_samples when given, else the delay found. Raises PairError
    with the reason when the pair can't be used."""
    di = _mono("DI", di_rate, di_samples)
    amp = _mono("amplifier recording", amp_rate, amp_samples)
    if len(di) != len(amp):
        raise PairError(f"the DI is {len(di)} samples long and the amplifier recording {len(amp)}; "
                        "export both from the same take at the same length")
    for name, x in (("DI", di), ("amplifier recording", amp)):
        _check_level(name, x)
    if delay_samples is None:
        found = delay(di, amp)
    elif abs(delay_samples) < len(di):
        found = Delay(delay_samples)
    else:
        raise PairError(f"a delay of {delay_samples} samples leaves nothing of the {len(di)}-sample recording")
    lag = found.samples
    if lag > 0:
        di, amp = di[:-lag], amp[lag:]
    elif lag < 0:
        di, amp = di[-lag:], amp[:lag]
    return di, amp, found
