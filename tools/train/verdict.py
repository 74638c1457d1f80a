"""What a trained model plays against the amplifier's recording, in a guitarist's terms: the error, what
it means, how late the model plays, its treble and its rumble against the amplifier's, and its level."""

import dataclasses

import numpy as np

# What an error-to-signal ratio against the recording means to a listener.
VERY_CLOSE = 0.01   # below: hard to tell from the amplifier in a blind test
CLOSE = 0.05        # below: the same amplifier, with small differences in the attack or the fizz
TREBLE_EDGE = 11000.0
RUMBLE_EDGE = 60.0
LATEST = 64         # samples of lateness looked for, and of earliness a quarter of that
PIECE = 8192        # samples in each windowed piece of the band measures


def _energies(signals, rate, low=None, high=None):
    """(energy in the band, energy in all) over the signals, summed over windowed pieces."""
    window = np.hanning(PIECE)
    frequencies = np.fft.rfftfreq(PIECE, 1 / rate)
    band = np.ones_like(frequencies, bool)
    if low is not None:
        band &= frequencies >= low
    if high is not None:
        band &= frequencies < high
    inside = total = 0.0
    for x in signals:
        for start in range(0, max(len(x) - PIECE, 0) + 1, PIECE // 2):
            piece = np.asarray(x[start:start + PIECE], np.float64)
            spectrum = np.abs(np.fft.rfft(window[:len(piece)] * piece, PIECE)) ** 2
            inside += float(np.sum(spectrum[band]))
            total += float(np.sum(spectrum))
    return inside, total


def band_below_total_db(signals, rate, low=None, high=None):
    """How far the energy between `low` and `high` Hz lies below the whole's, in dB."""
    inside, total = _energies(signals, rate, low, high)
    return float(10 * np.log10(max(total, 1e-300) / max(inside, 1e-300)))


def _sum_of_products(a, b):
    return sum(float(np.dot(np.asarray(a[k:k + PIECE], np.float64), np.asarray(b[k:k + PIECE], np.float64)))
               for k in range(0, len(a), PIECE))


def esr_when_late(outputs, targets, lag):
    """The error-to-signal ratio of the outputs read `lag` samples earlier: the error they would have
    if they played `lag` samples sooner."""
    error = energy = 0.0
    for output, target in zip(outputs, targets):
        o, t = (output[lag:], target[:len(target) - lag]) if lag >= 0 else (output[:lag], target[-lag:])
        oo, tt, ot = _sum_of_products(o, o), _sum_of_products(t, t), _sum_of_products(o, t)
        error += oo + tt - 2 * ot
        energy += tt
    return max(error, 0.0) / max(energy, 1e-30)


@dataclasses.dataclass(frozen=True)
class Verdict:
    esr: float            # against the recording
    late: int             # samples the model plays behind it, where it matches it best
    esr_lined_up: float   # the error were it to play that much sooner
    treble_db: tuple      # (model, amplifier): energy above TREBLE_EDGE below the whole, in dB
    rumble_db: tuple      # (model, amplifier): energy below RUMBLE_EDGE below the whole, in dB
    level_db: float       # the model's level against the amplifier's
    rate: int = 44100

    def meaning(self):
        if self.esr < VERY_CLOSE:
            return "very close: hard to tell from the amplifier"
        if self.esr < CLOSE:
            return "close: the same amplifier, with small differences in the attack or the fizz"
        return "audible: in places it plays like another amplifier"

    def lines(self):
        """The verdict as lines of text."""
        text = [f"Error against the recording: {100 * self.esr:.2f}% (ESR), {self.meaning()}. Below "
                f"{100 * VERY_CLOSE:g}% is very close, below {100 * CLOSE:g}% close, above that audible."]
        if self.late == 0:
            text.append("It plays on time: no shift brings it nearer the recording.")
        else:
            when = f"{abs(self.late)} samples ({1000 * abs(self.late) / self.rate:.2f} ms) " + (
                "late" if self.late > 0 else "early")
            text.append(f"It plays {when}: lined up with the recording it would have "
                        f"{100 * self.esr_lined_up:.2f}% error.")
        for name, (model, amp), more in (("above 11 kHz (fizz)", self.treble_db, "fizz"),
                                         ("below 60 Hz (rumble)", self.rumble_db, "rumble")):
            text.append(f"Energy {name}: {model:.0f} dB below the whole, the amplifier's {amp:.0f} dB "
                        f"({self._compared(model, amp, more)}).")
        text.append(f"Level: {self.level_db:+.2f} dB against the amplifier.")
        return text

    @staticmethod
    def _compared(model, amp, what):
        difference = amp - model
        if abs(difference) < 3:
            return "as much as the amplifier"
        return f"{abs(difference):.0f} dB {'more' if difference > 0 else 'less'} {what} than the amplifier"


def measure(outputs, targets, rate):
    """The Verdict of a model's outputs against the recording's targets, both lists of arrays."""
    errors = {lag: esr_when_late(outputs, targets, lag) for lag in range(-LATEST // 4, LATEST + 1)}
    late = min(errors, key=errors.get)
    energy = lambda signals: sum(_sum_of_products(s, s) for s in signals)
    level = 10 * np.log10(max(energy(outputs), 1e-30) / max(energy(targets), 1e-30))
    bands = [tuple(band_below_total_db(s, rate, **edges) for s in (outputs, targets))
             for edges in ({"low": TREBLE_EDGE}, {"high": RUMBLE_EDGE})]
    return Verdict(errors[0], late, errors[late], bands[0], bands[1], float(level), rate)
