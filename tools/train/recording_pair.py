"""Checks a DI and the amplifier's recording of it before training, and lines them up in time."""

import dataclasses
from typing import Optional

import numpy as np

SAMPLE_RATE = 44100      # the rate of the plug-in's own model files, which do not say theirs
MIN_SECONDS = 2          # the shortest pair trained on; minutes make a good model
SILENCE_PEAK = 10 ** (-60 / 20)
FULL_SCALE = 0.999
CLIPPED_RUN = 3          # samples in a row at full scale that count as clipping
PIECE = 1 << 20          # samples checked at once
MAX_DELAY_SECONDS = 0.5
# Finding the delay (see delay()).
PEAK_PIECE = 65536       # samples of DI in each piece the coarse cross-correlation is summed over
SEGMENT = 8192           # samples in each piece the amplifier's response is averaged over
RISE_WITHIN = 256        # a response reaches its peak within this many samples of its start
FLOOR_SPAN = 512         # the noise floor is measured over this many lags before those
WINDOW = 4               # lags whose energy is taken together, so a response's own zeros don't end it
DIPS = 4                 # lags of a dip below the clear level that a rise may hold
CLEAR = 10.0             # 10 dB above the floor: clearly response
START_DEPTH = 1e-5       # the response starts where it comes within 50 dB of its peak
OWN_SLOPE_BELOW_DB = 20  # a rise seen this far below the peak or more sets its own slope
STEEPEST_DB = 3.0        # dB per sample: below what shows, a response rises at least this fast
MARGIN = 2               # samples more, for the smearing of a response limited to the DI's band
CLEAR_START_DB = 50      # a response's peak this far above the floor shows its start above the noise
PLACED_START_DB = 20     # this far, the start is extrapolated; less, it is put as early as it can be
FOUND_DB = 10            # less than this, there is no response to speak of
AT_ONCE = 0.05          # a response this close to a single click (its residual energy) is an amplifier without memory
# Lining the recording up with a model's output (see lined_up()).
LINED_UP_ERROR = 0.15    # a model that plays the recording this close answers when its amplifier does


class PairError(Exception):
    """A reason why this pair cannot be trained on, worded for the person who recorded it."""


def _mono(name, rate, samples, rates):
    if rate not in rates:
        raise PairError(f"the {name} is at {rate} Hz; {_rates_text(rates)}")
    if samples.shape[0] != 1:
        raise PairError(f"the {name} has {samples.shape[0]} channels; give a mono file")
    return np.asarray(samples[0], np.float32)


def _pieces(x, before=0, after=0):
    """(start, x[start - before:start + PIECE + after]) over x, so that checks need no copy of all of it."""
    for start in range(0, len(x), PIECE):
        yield start, x[max(start - before, 0):start + PIECE + after]


def _rates_text(rates):
    """What the rates a model may be trained at are, worded as advice."""
    if rates == (SAMPLE_RATE,):
        return (f"Korvalin's own model files play at {SAMPLE_RATE} Hz, so record or export it at {SAMPLE_RATE} Hz, "
                "or take a .nam size, whose files carry their rate")
    return "record or export it at " + " or ".join(f"{r} Hz" for r in rates)


def _check_finite(name, x, rate):
    count, first = 0, None
    for start, piece in _pieces(x):
        bad = np.flatnonzero(~np.isfinite(piece))
        if len(bad) and first is None:
            first = start + int(bad[0])
        count += len(bad)
    if count:
        kind = "not a number (NaN)" if np.isnan(x[first]) else "infinite"
        raise PairError(f"the {name} has {count} samples that are not finite, the first at "
                        f"{first / rate:.3f} s (sample {first:,}), which is {kind}; export it again "
                        "from the recording, or cut that part out of both files")


def _clipped_runs(x):
    """Starts of the runs of CLIPPED_RUN or more samples at full scale."""
    starts = []
    for start, piece in _pieces(x, 1, CLIPPED_RUN - 1):
        full = np.abs(piece) >= FULL_SCALE
        if start == 0:
            full = np.concatenate(([False], full))
        # A run starts at i when i is at full scale and i - 1 is not, and goes on for CLIPPED_RUN samples.
        run = ~full[:-CLIPPED_RUN] & np.logical_and.reduce([full[k:len(full) - CLIPPED_RUN + k]
                                                            for k in range(1, CLIPPED_RUN + 1)])
        starts.extend(start + np.flatnonzero(run[:PIECE]))
    return np.array(starts, dtype=np.int64)


def _check_level(name, x, rate):
    peak = max(float(np.max(x)), -float(np.min(x))) if len(x) else 0.0
    if peak < SILENCE_PEAK:
        raise PairError(f"the {name} is silent (its peak is {20 * np.log10(max(peak, 1e-12)):.0f} dBFS)")
    runs = _clipped_runs(x)
    if len(runs):
        raise PairError(f"the {name} clips: {len(runs)} runs of {CLIPPED_RUN} or more samples at full "
                        f"scale, the first at {runs[0] / rate:.2f} s; record it at a lower level")


def checked(di_rate, di_samples, amp_rate, amp_samples, rates=(SAMPLE_RATE,)):
    """The DI and the recording as float32 arrays of equal length, once they pass every check (both at
    the same one of `rates`); raises PairError with the reason when they can't be used."""
    di = _mono("DI", di_rate, di_samples, rates)
    amp = _mono("amplifier recording", amp_rate, amp_samples, rates)
    if di_rate != amp_rate:
        raise PairError(f"the DI is at {di_rate} Hz and the amplifier recording at {amp_rate} Hz; export both "
                        "from the same session at the same rate")
    rate = di_rate
    if len(di) != len(amp):
        raise PairError(f"the DI is {len(di)} samples long and the amplifier recording {len(amp)}; "
                        "export both from the same take at the same length")
    if len(di) < MIN_SECONDS * rate:
        raise PairError(f"the recordings are {len(di) / rate:.2f} s ({len(di):,} samples) long; training "
                        f"needs at least {MIN_SECONDS} s ({MIN_SECONDS * rate:,} samples), and a few minutes "
                        "make a good model")
    for name, x in (("DI", di), ("amplifier recording", amp)):
        _check_finite(name, x, rate)
        _check_level(name, x, rate)
    return di, amp


def polarity_text(polarity, how):
    """What the recording's polarity against the DI is, in a sentence: `how` says what shows it."""
    if polarity < 0:
        return (f"The recording is upside down against the DI ({how}): the amplifier, a cable or the interface turns "
                "it over, and the model plays it that way up, as recorded.")
    if polarity > 0:
        return f"The recording is the DI's way up ({how})."
    return ("Whether the recording is upside down against the DI does not show in the playing (the standard reamp "
            "signal's clicks show it); the model plays it as recorded.")


@dataclasses.dataclass(frozen=True)
class Delay:
    """How many samples the recording lags the DI (negative when it leads), and how clearly the
    amplifier's response stood out of the noise of its estimate: None when it was given by hand.
    `at_once` when the response is a single click (an amplifier without memory), whose lag is the delay;
    `polarity` is 1 where that click is upwards, -1 where it is downwards, 0 where it does not show (a
    cabinet's first samples lie too far down to tell which way its response starts). `rate` is the
    recordings'."""
    samples: int
    clarity: Optional[float] = None
    rate: int = SAMPLE_RATE
    at_once: bool = False
    polarity: int = 0

    def describe(self):
        """What was removed and how sure that is, worded for the person who recorded the pair."""
        n = self.samples
        text = f"Removed a delay of {n} samples ({1000 * n / self.rate:.1f} ms)"
        way_up = " " + polarity_text(self.polarity, "it answers a click " +
                                     ("downwards" if self.polarity < 0 else "upwards"))
        if self.clarity is None:
            return text + ", as given." + way_up
        text += f". The amplifier's response stands {self.clarity:.0f} dB above the noise of the estimate"
        if self.at_once:
            return text + (" and is a single click: the amplifier answers at once, without the memory of a "
                           "cabinet, so that click's lag is the delay." + way_up)
        if self.clarity >= CLEAR_START_DB:
            return text + (", its start clear of it: the delay is set a few samples before that start on purpose, "
                           "since a model can learn a short delay but cannot answer before it is played to. "
                           + (f"The recording lags the DI by {n} samples or a little more." if n >= 0 else
                              f"The recording leads the DI by at most {-n} samples.") + way_up)
        if self.clarity >= PLACED_START_DB:
            return text + (f", but its first {CLEAR_START_DB - self.clarity:.0f} dB are lost in it: its start is "
                           "extrapolated from what shows of its rise. That sets the delay a few samples early "
                           "where the response climbs fast; where it rises slowly over tens of samples, up to "
                           "about 30 samples late, which left a model as accurate when tried side by side, but "
                           "playing that much early. The standard reamp signal (--write-signal) gives the delay "
                           "exactly, and --delay SAMPLES takes it by hand." + way_up)
        return text + (" (a short or very distorted recording), too little to place its start: the delay could not "
                       f"be found, and is set as early as that start can be, {RISE_WITHIN} samples before the "
                       "response's peak. The model can learn the delay left, at some cost; the standard reamp signal "
                       "(--write-signal) gives the delay exactly, and --delay SAMPLES takes it by hand (0 when the "
                       "interface adds none)." + way_up)


def mean(x):
    """The mean of x in float64, a piece at a time."""
    return sum(float(np.sum(x[k:k + PIECE], dtype=np.float64)) for k in range(0, len(x), PIECE)) / max(len(x), 1)


def _peak_lag(di, amp, reach):
    """The lag, within reach, of the largest value of the cross-correlation divided by the DI's own
    spectrum, summed over pieces of the pair (their offsets taken out) so that memory stays bounded."""
    offsets = mean(di), mean(amp)
    piece = min(PEAK_PIECE, len(di))
    n = 1 << int(np.ceil(np.log2(piece + 2 * reach)))
    cross = np.zeros(n // 2 + 1, complex)
    power = np.zeros(n // 2 + 1)
    for start in range(0, len(di), piece):
        x = np.fft.rfft(np.asarray(di[start:start + piece], np.float64) - offsets[0], n)
        # The recording from reach before the piece to reach after it: lag l lands at index reach + l.
        lo = start - reach
        y = np.asarray(amp[max(lo, 0):start + piece + reach], np.float64) - offsets[1]
        y = np.fft.rfft(np.concatenate((np.zeros(max(-lo, 0)), y)), n)
        cross += y * np.conj(x)
        power += np.abs(x) ** 2
    strength = np.abs(np.fft.irfft(cross / (power + 1e-3 * np.mean(power)), n)[:2 * reach + 1])
    return int(np.argmax(strength)) - reach


def _response(pairs):
    """(the amplifier's response to a click, the response of an amplifier that passes x unchanged) at
    lags -SEGMENT / 2 to SEGMENT / 2 - 1 from each pair's x to its y, from the cross-spectrum and x's
    spectrum summed over overlapping windowed pieces of the pairs (each piece's offset taken out): their
    sum holds what the amplifier does with x while its distortion, noise to a linear response, averages
    down. Dividing by x's spectrum leaves a little of it in, where x has little energy; the second
    response is that smear alone, about a single click."""
    window = np.hanning(SEGMENT)
    cross = np.zeros(SEGMENT // 2 + 1, complex)
    power = np.zeros(SEGMENT // 2 + 1)
    for x, y in pairs:
        for start in range(0, max(len(x) - SEGMENT, 0) + 1, SEGMENT // 2):
            x_piece, y_piece = (np.asarray(z[start:start + SEGMENT], np.float64) for z in (x, y))
            x_piece = np.fft.rfft(window[:len(x_piece)] * (x_piece - np.mean(x_piece)), SEGMENT)
            y_piece = np.fft.rfft(window[:len(y_piece)] * (y_piece - np.mean(y_piece)), SEGMENT)
            cross += y_piece * np.conj(x_piece)
            power += np.abs(x_piece) ** 2
    regularised = power + 1e-3 * np.mean(power)
    return tuple(np.roll(np.fft.irfft(spectrum / regularised, SEGMENT), SEGMENT // 2) for spectrum in (cross, power))


def delay(di, amp, rate=SAMPLE_RATE):
    """How many samples the recording lags the DI, both at `rate`, as a Delay. The amplifier's response
    to a click comes from the cross-correlation of the two divided by the DI's own spectrum, which a guitar's
    strong low notes would otherwise smear; the delay is where that response starts, early rather than
    late: removing more than the true delay would ask a model to answer before it is played to, which
    no causal network can, while removing less only leaves it a few samples of delay to learn.

    The noise floor is the estimate's level well before the peak, where no response is. Walking back
    from the peak, the response shows down to 10 dB above that floor, through dips of a few lags (a
    cabinet's response has its own zeros). Below what shows, it is taken to go on falling to 50 dB below
    its peak, a level the first samples of a real amplifier's response pass, at the slope of what shows
    of its rise more than 20 dB below the peak, or at 3 dB a sample where nothing that low shows. That
    matters on riffs through a distorting amplifier: their distortion lands on the notes' own harmonics
    and does not average out, so the floor lies only 15 to 30 dB below the peak, and the rise from there
    to a peak 24 samples on is far shallower than the response's first samples, which climb 40 dB in
    three. A cabinet that whispers long before its peak shows that whisper when the floor is low, and
    then sets its own, shallower slope. Nearly hidden in the noise, the start is put as early as it can
    be."""
    reach = min(int(MAX_DELAY_SECONDS * rate), len(di) - 1)
    coarse = _peak_lag(di, amp, reach)
    response, click = _response([aligned(di, amp, coarse)])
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
    if clarity < PLACED_START_DB:
        return Delay(coarse + first - centre, float(clarity), rate)
    # A response that is a single click, smeared as the division smears one, is an amplifier without
    # memory: its peak is the delay, and the walk back below would take the smear for a slow rise.
    polarity = _single_click(response, click, peak)
    if polarity:
        return Delay(coarse + peak - centre, float(clarity), rate, True, polarity)
    clear = CLEAR * floor
    start = top
    while start > first and np.max(near[start - 1:min(start - 1 + DIPS, top + 1)]) >= clear:
        start -= 1
    start += int(np.flatnonzero(near[start:top + 1] >= clear)[0])
    shown = 10 * np.log10(near[start] / near[top])  # dB, at most 0
    slope = STEEPEST_DB
    if shown < -OWN_SLOPE_BELOW_DB:
        within = start + int(np.flatnonzero(near[start:top + 1] >= near[top] * 10 ** (-OWN_SLOPE_BELOW_DB / 10))[0])
        slope = min(slope, (-OWN_SLOPE_BELOW_DB - shown) / max(within - start, 1))
    below = max(shown - 10 * np.log10(START_DEPTH), 0.0)
    start -= int(np.ceil(below / slope)) + MARGIN
    return Delay(coarse + max(start, first) - centre, float(clarity), rate)


def _single_click(response, click, peak):
    """The sign of the response where it is a single click about `peak`, smeared as the division smears
    one (an amplifier without memory), else 0."""
    centre = SEGMENT // 2
    span = slice(peak - RISE_WITHIN, peak + RISE_WITHIN)
    single = np.roll(click, peak - centre)[span]
    gain = float(np.dot(response[span], single) / np.dot(single, single))
    residual = np.sum((response[span] - gain * single) ** 2)
    return int(np.sign(gain)) if residual <= AT_ONCE * np.sum(response[span] ** 2) else 0


def polarity_at(di, amp, lag):
    """1 or -1 where the recording, `lag` samples late, is the DI through an amplifier without memory the
    DI's way up or upside down; 0 where that does not show: through a cabinet the first samples of the
    response lie too far down to tell which way it starts."""
    response, click = _response([aligned(di, amp, lag)])
    centre = SEGMENT // 2
    return _single_click(response, click, centre + int(np.argmax(np.abs(response[centre:centre + RISE_WITHIN]))))


@dataclasses.dataclass(frozen=True)
class ModelDelay:
    """How many samples the recording lags the DI where a model's output for the DI lines up with it, the
    model's name, its error-to-signal ratio there once brought to the recording's level, and the
    recording's polarity against the DI (as Delay's)."""
    samples: int
    model: str
    error: float
    rate: int = SAMPLE_RATE
    polarity: int = 0

    def describe(self):
        """What was removed and why that is sure, worded for the person who recorded the pair."""
        n = self.samples
        return (f"Removed a delay of {n} samples ({1000 * n / self.rate:.1f} ms), where the built-in model "
                f"{self.model} lines up with the recording: it plays it within {100 * self.error:.1f}% (ESR, "
                "once levelled), so close that it answers the DI when the amplifier does, and the delay is "
                "exact to a sample or two. " + polarity_text(self.polarity, "it answers a click " + (
                    "downwards" if self.polarity < 0 else "upwards")))


def _padded(x, start, end):
    """x[start:end], with zeros where that runs off either end of x."""
    piece = np.zeros(end - start)
    first = max(start, 0)
    inside = x[first:max(end, first)]
    piece[first - start:first - start + len(inside)] = inside
    return piece


def lined_up(played, amp, pieces, around, model, rate=SAMPLE_RATE, polarity=0):
    """The ModelDelay at which a model's outputs `played` for the DI's pieces (start, end) line up with
    the recording, or None when the model does not play it within LINED_UP_ERROR there. The lag is the
    peak, within RISE_WITHIN of `around`, of the response from the outputs to the recording: a model that
    plays the amplifier closely makes its distortion too, so that response, unlike the DI's, is a sharp
    peak clear of the noise. The error at that lag, at the one level that suits every piece, says whether
    the model is that close; through another cabinet the peak moves, and the error is far larger."""
    centre = SEGMENT // 2
    response, _ = _response([(z, _padded(amp, a + around, b + around)) for z, (a, b) in zip(played, pieces)])
    lag = around - RISE_WITHIN + int(np.argmax(np.abs(response[centre - RISE_WITHIN:centre + RISE_WITHIN + 1])))
    zz = zy = yy = 0.0
    for z, (a, b) in zip(played, pieces):
        z, y = np.asarray(z, np.float64), _padded(amp, a + lag, b + lag)
        zz, zy, yy = zz + float(np.dot(z, z)), zy + float(np.dot(z, y)), yy + float(np.dot(y, y))
    error = 1 - zy * zy / max(zz * yy, np.finfo(float).tiny)
    return ModelDelay(lag, model, error, rate, polarity) if error <= LINED_UP_ERROR else None


def aligned(di, amp, lag):
    """The pair with `lag` samples of delay removed, as views."""
    if lag > 0:
        return di[:-lag], amp[lag:]
    if lag < 0:
        return di[-lag:], amp[:lag]
    return di, amp
