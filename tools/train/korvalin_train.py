"""korvalin-train: turns a recording of an amplifier into a model file that Korvalin loads.

Play a DI (the guitar's dry signal) through the amplifier and record its output; give both files.
At the panel's default knobs the plug-in then turns the DI into what the amplifier gave, and the
gain knob drives the model as the DI's level drove the amplifier. --write-signal writes the standard
reamp signal, a DI made for this: its clicks give the recording's delay exactly, and its last section
is held out to measure the model on.
"""

import argparse
import os
import pathlib
import struct
import sys

import numpy as np
import torch

from korvalin import wavfile

import nam_sizes
import plots
import reamp_signal
import recording_pair
import trainer
import verdict

BUILT_IN_MODELS = [pathlib.Path(__file__).resolve().parents[2] / "resources" / name
                   for name in ("ridod_clean_p0088.json", "ridod_fullD_p0153.json")]
BLOCK_SECONDS = 1        # other DIs: the material is cut into blocks of this length,
VALIDATION_EVERY = 7     # and every seventh, from the fourth on, is kept apart for validation
CHOICE_PIECES = 10       # one-second pieces, spread over the training material, that choose the start
LINE_UP_PIECES = 20      # two-second pieces, spread over the pair, that the built-in models line up with it
# The size a high-gain amplifier is best captured at: the lowest error after a short training of the sizes
# that play at 50 times real time or more on one AVX-512 core (README.md, Sizes).
DEFAULT_SIZE = "nam-standard"
USER_ERROR = 2           # exit status for a request or input that cannot be used
FAULT = 1                # exit status for a fault of korvalin-train itself


class UserError(Exception):
    """A request or an input that cannot be used, with the reason, worded for the user."""


def arguments():
    parser = argparse.ArgumentParser(prog="korvalin-train", description=__doc__.splitlines()[0][16:])
    parser.add_argument("di", type=pathlib.Path, nargs="?", help="the DI that was played into the amplifier (WAV)")
    parser.add_argument("amp", type=pathlib.Path, nargs="?", help="the amplifier's recorded output (WAV)")
    parser.add_argument("-o", "--output", type=pathlib.Path,
                        help="the model file to write: .json, or .nam for the nam- sizes (added when it has none)")
    parser.add_argument("--write-signal", type=pathlib.Path, metavar="WAV",
                        help="write the standard reamp signal (about 3 minutes) to play through the amplifier, "
                             "and stop")
    parser.add_argument("--rate", type=int, choices=reamp_signal.RATES, default=reamp_signal.RATES[0],
                        help="the rate of the signal --write-signal writes (default %(default)s; the .nam sizes "
                             "train at either)")
    parser.add_argument("--epochs", type=int, default=40, help="passes over the material (default 40)")
    parser.add_argument("--steps", type=int, help="stop after this many training steps")
    parser.add_argument("--minutes", type=float, help="stop once this much time has passed")
    parser.add_argument("--resume", action="store_true",
                        help="go on from the checkpoint that a run of the same command left beside the model "
                             "file (OUTPUT.checkpoint, written after every epoch)")
    parser.add_argument("--level-adjust", type=float, default=0.0,
                        help="the model's output level factor; 0 means none (default)")
    parser.add_argument("--plots", type=pathlib.Path, help="a folder for PNG plots of the run")
    parser.add_argument("--start-from", default="auto", metavar="FILE|auto|none",
                        help="a model file to go on training from; auto (the default) starts the standard size "
                             "from whichever built-in model is nearer the recording, none from random weights")
    parser.add_argument("--size", choices=list(trainer.SIZES) + list(nam_sizes.SIZES), default=DEFAULT_SIZE,
                        help="the network's size (default %(default)s): the .nam format's, written as a .nam file, "
                             "or the built-in models' own (standard) or larger, written as a .json file (see "
                             "README.md)")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--delay", type=int, metavar="SAMPLES",
                        help="the recording's delay behind the DI, in samples (negative when it leads), "
                             "to remove instead of the one found; 0 when the interface adds none")
    parser.add_argument("--threads", type=int, default=trainer.threads(),
                        help="threads to train on (default %(default)s: all cores but two)")
    options = parser.parse_args()
    if options.write_signal is None and None in (options.di, options.amp, options.output):
        parser.error("give the DI, the amplifier recording and -o MODEL, or --write-signal WAV")
    if options.epochs < 1 or (options.steps is not None and options.steps < 1):
        parser.error("--epochs and --steps need to be at least 1")
    if options.threads < 1:
        parser.error("--threads needs to be at least 1")
    if options.minutes is not None and not options.minutes > 0:
        parser.error("--minutes needs to be more than 0")
    if options.output is not None:
        try:
            options.output = nam_sizes.output_path(options.size, options.output)
        except ValueError as error:
            parser.error(str(error))
    if options.size in nam_sizes.SIZES and options.level_adjust != 0.0:
        parser.error(f"--level-adjust sets the level factor of Korvalin's own model files; the {options.size} size "
                     "writes a .nam file, which has none")
    return options


def write_safely(path, write):
    """Writes through write(temporary path) to a file beside `path`, then renames it over `path`, so that
    nothing but a regular file or a new path is ever replaced, and never half-written."""
    if path.exists() and not path.is_file():
        raise UserError(f"{path} is not a regular file; give a new path or a file to replace")
    temporary = path.with_name(f".{path.name}.part")
    try:
        write(temporary)
        os.replace(temporary, path)
    except OSError as error:
        temporary.unlink(missing_ok=True)
        raise UserError(f"cannot write {path}: {error.strerror or error}") from None


def read(path, name):
    if not path.is_file():
        raise UserError(f"the {name} {path} is not a file")
    try:
        return wavfile.read(path)
    except (OSError, wavfile.WavError, ValueError, struct.error) as error:
        raise UserError(f"cannot read the {name} {path}: {error}") from None


def blocks(length, rate):
    """(training ranges, validation ranges) for a DI that is not the standard signal: every seventh
    block of a second, so that validation samples all of the playing rather than its last part."""
    block = BLOCK_SECONDS * rate
    count = length // block
    held = [k for k in range(count) if k % VALIDATION_EVERY == VALIDATION_EVERY // 2] or [count - 1]
    validation = [(k * block, (k + 1) * block) for k in held]
    return complement(validation, length), validation


def complement(ranges, length):
    spans, start = [], 0
    for a, b in ranges:
        if a > start:
            spans.append((start, a))
        start = b
    if start < length:
        spans.append((start, length))
    return spans


def spread(ranges, count, length):
    """`count` pieces of `length` samples spread evenly over the ranges (fewer where they are short)."""
    starts = [a + k for a, b in ranges for k in range(0, b - a - length + 1, length)]
    if not starts:
        return [(a, b) for a, b in ranges]
    chosen = np.linspace(0, len(starts) - 1, min(count, len(starts))).round().astype(int)
    return [(starts[k], starts[k] + length) for k in chosen]


def built_in_models():
    """(path, text, network, level factor) of each built-in model."""
    for path in BUILT_IN_MODELS:
        text = path.read_text(encoding="ascii")
        yield (path, text, *trainer.korvalin_net.model_from_json(text))


def starting_model(options, x, y, ranges):
    """(text of the model file that training goes on from or None for random weights, the recording's
    polarity against it). A built-in model has learnt what guitars and amplifiers have in common, which
    from random weights this network takes hours to learn; the one whose output lies nearer the
    recording, at the alignment training uses, starts, and where it plays the recording upside down,
    the recording is turned over (polarity -1)."""
    if options.start_from == "none":
        return None, 1
    if options.start_from != "auto":
        try:
            text = pathlib.Path(options.start_from).read_text(encoding="ascii")
            nam_sizes.read_model(options.size, text)
        except Exception as error:  # a file of the user's: whatever is wrong with it is theirs to mend
            raise UserError(f"cannot read the model to start from, {options.start_from}: {error}") from None
        return text, 1
    if options.size != trainer.DEFAULT_SIZE:
        return None, 1
    pieces = spread(ranges, CHOICE_PIECES, recording_pair.SAMPLE_RATE)
    targets = [y[a:b] * trainer.output_level(options.level_adjust) for a, b in pieces]
    candidates = []
    for path, text, net, level_adjust in built_in_models():
        outputs = trainer.play(net, x, pieces, trainer.output_level(level_adjust))
        upright, upside_down = (verdict.esr_when_late(outputs, [polarity * t for t in targets], 0)
                                for polarity in (1, -1))
        # Turned over only where that plays clearly nearer: an amplifier unlike the model is as far from
        # it either way up.
        candidates.append((upside_down, path, text, -1) if upside_down < 0.5 * upright else (upright, path, text, 1))
    error, path, text, polarity = min(candidates, key=lambda c: c[0])
    print(f"Starting from the built-in model {path.name} (ESR {100 * error:.1f}% before training).")
    if polarity < 0:
        print("The recording is upside down against it (an inverting amplifier, cable or input): it is turned "
              "over for training, and the model plays it that way up.")
    return text, polarity


def find_delay(options, di, amp, rate):
    """(the delay removed, the layout of the standard signal or None, the recording with any drift undone)."""
    shape = reamp_signal.identify(di, rate)
    if options.delay is not None:
        longest = int(recording_pair.MAX_DELAY_SECONDS * rate)
        if abs(options.delay) > longest:
            raise UserError(f"--delay needs to be within {longest} samples ({recording_pair.MAX_DELAY_SECONDS:g} s) "
                            "either way")
        return recording_pair.Delay(options.delay, rate=rate), shape, amp
    if shape is not None:
        found = reamp_signal.click_delay(shape, amp)
        if found is not None:
            return found, shape, reamp_signal.undrift(amp, shape, found)
        print("The DI is the standard reamp signal, but the recording does not answer its clicks (a noise gate?): "
              "the delay is estimated from the playing instead.")
    return estimated_delay(di, amp, rate), shape, amp


def estimated_delay(di, amp, rate):
    """The delay of a pair whose DI is not the standard signal: where the built-in model that plays the
    recording closest lines up with it, when one plays it closely (at their rate), else the Delay from
    the DI alone. The amplifier's distortion blurs its response to the DI, which leaves that estimate
    several samples early; a model that plays the amplifier closely makes that distortion too, and times
    it to the sample."""
    found = recording_pair.delay(di, amp, rate)
    if rate != recording_pair.SAMPLE_RATE:
        return found
    pieces = spread([(0, len(di))], LINE_UP_PIECES, 2 * rate)
    lined_up = []
    for path, _, net, _ in built_in_models():
        played = trainer.play(net, di, pieces, input_scale=1 / trainer.DEFAULT_GAIN)
        lined_up.append(recording_pair.lined_up(played, amp, pieces, found.samples, path.name, rate))
    return min((each for each in lined_up if each is not None), key=lambda each: each.error, default=found)


def train(options):
    di_rate, di_samples = read(options.di, "DI")
    amp_rate, amp_samples = read(options.amp, "amplifier recording")
    # A .nam file says its rate; Korvalin's own model files are played as made at 44.1 kHz.
    rates = reamp_signal.RATES if options.size in nam_sizes.SIZES else (recording_pair.SAMPLE_RATE,)
    di, amp = recording_pair.checked(di_rate, di_samples, amp_rate, amp_samples, rates)
    rate = di_rate
    del di_samples, amp_samples
    torch.set_num_threads(options.threads)
    found, shape, amp = find_delay(options, di, amp, rate)
    print(found.describe())
    lag = found.samples
    di, amp = trainer.staged(di, amp, options.level_adjust, overwrite=True)
    x, y = recording_pair.aligned(di, amp, lag)
    lead = max(-lag, 0)  # x[t] is di[t + lead]
    if shape is not None:
        held = shape.section(reamp_signal.HELD_OUT)
        validation = [(max(held.start - lead, 0), min(held.end - lead, len(x)))]
        training = complement(validation, len(x))
        where = "the held-out riffs at its end"
    else:
        training, validation = blocks(len(x), rate)
        where = f"every {VALIDATION_EVERY}th second"
    start, polarity = starting_model(options, x, y, training)
    if polarity < 0:
        np.negative(amp, out=amp)
    try:
        run = nam_sizes.trainer_class(options.size)([(x, y, training)], [(x, y, validation)], seed=options.seed,
                                                    start_from=start, size=options.size,
                                                    level_adjust=options.level_adjust, sample_rate=rate)
    except ValueError as error:
        raise UserError(error) from None
    checkpoint = pathlib.Path(f"{options.output}.checkpoint")
    if options.resume:
        if not checkpoint.is_file():
            raise UserError(f"there is no checkpoint to go on from: {checkpoint} is not a file")
        try:
            run.resume(checkpoint)
        except trainer.CheckpointError as error:
            raise UserError(error) from None
        print(f"Going on from {checkpoint} after epoch {run.epochs_done}.")
    seconds = lambda ranges: sum(b - a for a, b in ranges) / rate
    print(f"Training on {seconds(training):.1f} s, validating on {seconds(validation):.1f} s ({where}), "
          f"{torch.get_num_threads()} threads; a checkpoint after every epoch in {checkpoint} (--resume goes on).")
    run.train(options.epochs, options.steps, trainer.Progress(), options.minutes, checkpoint=checkpoint)

    if options.size in nam_sizes.SIZES:
        text = run.nam_text(rate, options.output.stem, run.best[0], found.samples, found.describe())
    else:
        text = run.model_text(options.level_adjust)
    write_safely(options.output, lambda path: path.write_text(text, encoding="ascii"))
    print(f"Wrote {options.output}.")
    report(options, run, found, shape, di, amp, validation, lead, polarity, rate)


def report(options, run, found, shape, di, amp, validation, lead, polarity, rate):
    """The verdict against the recording as it was given, moved back by the interface's delay only: the
    one the clicks, a built-in model or --delay gave, or the one estimated from the DI where it is a delay
    at all (a recording that seems to lead its DI was estimated early, and a model trained on it plays
    that much late)."""
    estimated = isinstance(found, recording_pair.Delay) and found.clarity is not None
    shift = max(found.samples, 0) if estimated else found.samples
    ranges = [(a + lead, min(b + lead, len(amp) - shift)) for a, b in validation]
    level = trainer.output_level(options.level_adjust)
    outputs = trainer.play(run.exported(), di, ranges, level)
    targets = [amp[a + shift:b + shift] * level for a, b in ranges]
    judged = verdict.measure(outputs, targets, rate)
    start_error, kept = run.history[0][2], run.best[2]
    given = "as given" + (", turned over" if polarity < 0 else "") + (
        f", less the {shift} samples of delay" if shift else "")
    lines = [f"The model on the validation material against the recording {given}:"] + judged.lines()
    done = run.history[-1][0]
    if kept == 0:
        lines.append(f"No epoch of {done} bettered the model it started from ({100 * start_error:.2f}% validation "
                     "ESR): the model file is that model, at this recording's levels.")
    elif np.isfinite(start_error):
        lines.append(f"Kept epoch {kept} of {done} ({100 * run.best[0]:.2f}% validation ESR), better than the "
                     f"{100 * start_error:.2f}% it started from.")
    else:
        lines.append(f"Kept epoch {kept} of {done} ({100 * run.best[0]:.2f}% validation ESR).")
    if estimated:
        lines.append("The delay was estimated from the playing (how sure, above), so the model may play off the "
                     "amplifier: later by what the estimate erred early, or up to about 30 samples earlier where the "
                     "amplifier's response rises slowly; the standard reamp signal (--write-signal) gives it "
                     "exactly.")
    print("\n".join(lines))
    if options.plots:
        try:
            options.plots.mkdir(parents=True, exist_ok=True)
        except OSError as error:
            raise UserError(f"cannot make the folder {options.plots}: {error.strerror}") from None
        plots.training_curve(options.plots / "training.png", run.history)
        plots.output_against_target(options.plots / "validation.png", np.concatenate(outputs),
                                    np.concatenate(targets), rate, lines)
        print(f"Plots in {options.plots}.")


def main():
    options = arguments()
    try:
        if options.write_signal is not None:
            write_safely(options.write_signal, lambda path: reamp_signal.write(path, options.rate))
            shape = reamp_signal.layout(options.rate)
            print(f"Wrote the standard reamp signal to {options.write_signal}: {shape.length / options.rate:.0f} s "
                  f"at {options.rate} Hz. Play it through the amplifier, record the amplifier from the first "
                  "sample to the last, and give both files to korvalin-train.")
            return 0
        train(options)
        return 0
    except (UserError, recording_pair.PairError) as error:
        print(f"korvalin-train: {error}", file=sys.stderr)
        return USER_ERROR
    except KeyboardInterrupt:
        print("korvalin-train: stopped", file=sys.stderr)
        return 130
    except Exception as error:  # a fault of ours; the user gets its name, not a traceback
        print(f"korvalin-train: an unexpected fault in korvalin-train ({type(error).__name__}: {error}); please "
              "report it with the command you ran", file=sys.stderr)
        return FAULT


if __name__ == "__main__":
    sys.exit(main())
