"""What a trained model plays against the amplifier's recording, in a guitarist's terms: the error, what
it means, how late the model plays, its treble and its rumble against the amplifier's, and its level."""

import dataclasses

import numpy as np

from korvalin import sound

# What an error-to-signal ratio against the recording means to a listener.
VERY_CLOSE = 0.01   # below: hard to tell from the amplifier in a blind test
CLOSE = 0.05        # below: the same amplifier, with small differences in the attack or the fizz
TREBLE_EDGE = 11000.0
RUMBLE_EDGE = 60.0
LATEST = 64         # samples of lateness looked for, and of earliness a quarter of that
OFFSET = 1e-5       # an offset on silence up to this is none to hear (-100 dBFS)
LAG_SAMPLES = 1 << 22  # how late it plays is looked for on this much of the material (95 s at 44.1 kHz)


def esr_when_late(outputs, targets, lag):
    """The error-to-signal ratio of the outputs read `lag` samples earlier: the error they would have
    if they played `lag` samples sooner."""
    cut = lambda o, t: (o[lag:], t[:len(t) - lag]) if lag >= 0 else (o[:lag], t[-lag:])
    pairs = [cut(o, t) for o, t in zip(outputs, targets)]
    return sound.esr([o for o, _ in pairs], [t for _, t in pairs])


@dataclasses.dataclass(frozen=True)
class Verdict:
    esr: float            # against the recording
    late: int             # samples the model plays behind it, where it matches it best
    esr_lined_up: float   # the error were it to play that much sooner
    treble_db: tuple      # (model, amplifier): energy above TREBLE_EDGE below the whole, in dB
    rumble_db: tuple      # (model, amplifier): energy below RUMBLE_EDGE below the whole, in dB
    level_db: float       # the model's level against the amplifier's
    offset: float         # what the model plays on silence, once settled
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
        text.append(f"Offset on silence: {self.offset:.1e} ({self._dbfs(self.offset)}), apart from the rumble above, "
                    "which is measured without it" + (": none to hear." if abs(self.offset) <= OFFSET else
                                                      ": a constant that costs headroom and thumps at a load."))
        return text

    @staticmethod
    def _dbfs(value):
        return f"{20 * np.log10(abs(value)):.0f} dBFS" if value else "none"

    @staticmethod
    def _compared(model, amp, what):
        difference = amp - model
        if abs(difference) < 3:
            return "as much as the amplifier"
        return f"{abs(difference):.0f} dB {'more' if difference > 0 else 'less'} {what} than the amplifier"


def measure(outputs, targets, rate, offset=0.0):
    """The Verdict of a model's outputs against the recording's targets, both lists of arrays; `offset`
    is what the model plays on silence."""
    count = next((k + 1 for k in range(len(outputs)) if sum(map(len, outputs[:k + 1])) >= LAG_SAMPLES), len(outputs))
    some = outputs[:count], targets[:count]
    errors = {lag: esr_when_late(*some, lag) for lag in range(-LATEST // 4, LATEST + 1)}
    late = min(errors, key=errors.get)
    errors[0] = esr_when_late(outputs, targets, 0)
    bands = [tuple(sound.band_below_total_db(s, rate=rate, **edges) for s in (outputs, targets))
             for edges in ({"low": TREBLE_EDGE}, {"high": RUMBLE_EDGE})]
    lined_up = errors[late] if late else errors[0]
    return Verdict(errors[0], late, lined_up, bands[0], bands[1], sound.level_db(outputs, targets), float(offset),
                   rate)
