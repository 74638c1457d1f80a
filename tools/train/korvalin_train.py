"""korvalin-train: turns a recording of an amplifier into a model file that Korvalin loads.

Play a DI (the guitar's dry signal) through the amplifier and record its output; give both files.
At the panel's default knobs the plug-in then turns the DI into what the amplifier gave, and the
gain knob drives the model as the DI's level drove the amplifier. --write-signal writes the standard
reamp signal, a DI made for this: its clicks give the recording's delay exactly, and its last section
is held out to measure the model on.
"""

import argparse
import importlib
import pathlib
import shlex
import sys

# Debian's packages that the trainer runs on, by the module each gives: named when one is missing, rather
# than a traceback.
PACKAGES = {"numpy": "python3-numpy", "scipy": "python3-scipy", "torch": "python3-torch",
            "soundfile": "python3-soundfile", "matplotlib": "python3-matplotlib"}


def missing_packages():
    missing = []
    for module, package in PACKAGES.items():
        try:
            importlib.import_module(module)
        except ImportError:
            missing.append(package)
    return missing


MISSING = missing_packages()
if MISSING:
    sys.exit(f"korvalin-train: needs {', '.join(MISSING)}: apt-get install {' '.join(MISSING)}")

import numpy as np  # noqa: E402
import torch  # noqa: E402

from korvalin import audiofile  # noqa: E402

import instrument_material  # noqa: E402
import nam_sizes  # noqa: E402
import plots  # noqa: E402
import reamp_signal  # noqa: E402
import recording_pair  # noqa: E402
import trainer  # noqa: E402
import verdict  # noqa: E402

BUILT_IN_MODELS = [pathlib.Path(__file__).resolve().parents[2] / "resources" / name
                   for name in ("ridod_clean_p0088.json", "ridod_fullD_p0153.json")]
BLOCK_SECONDS = 1        # other DIs: the material is cut into blocks of this length,
VALIDATION_EVERY = 7     # and every seventh, from the fourth on, is kept apart for validation
PLOTS = ("training.png", "validation.png")
CHOICE_PIECES = 10       # one-second pieces, spread over the training material, that choose the start
LINE_UP_PIECES = 20      # two-second pieces, spread over the pair, that the built-in models line up with it
# The size a high-gain amplifier is best captured at: the lowest error after a short training of the sizes
# that play at 50 times real time or more on one AVX-512 core (README.md, Sizes).
DEFAULT_SIZE = "nam-standard"
# How long a run trains unless told otherwise, in training steps, so that it learns as much on a busy
# machine as on an idle one (about 36 minutes on 4 cores); the rate falls over them. README.md, Accuracy,
# says what that reaches and what a longer run does.
DEFAULT_STEPS = 13000
LONGER = 3  # "to train longer": this many times the steps, minutes or epochs
OFFSET_TOLD = 1e-3  # an offset taken out of a recording is told from this (-60 dBFS) on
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
    parser.add_argument("--steps", type=int,
                        help=f"train for this many steps of eight segments, the rate falling over them (default "
                             f"{DEFAULT_STEPS:,} when neither --minutes nor --epochs is given); a run stops sooner "
                             f"once the validation has not improved for a quarter of the run and {trainer.PATIENCE} "
                             "epochs")
    parser.add_argument("--minutes", type=float, help="train for at most this long, the rate falling over it")
    parser.add_argument("--epochs", type=int, help="train for at most this many passes over the material, the "
                                                   "rate falling over them")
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
                        help="threads to train on (default %(default)s: all cores but two; at most the cores there "
                             "are)")
    options = parser.parse_args()
    if options.write_signal is None and None in (options.di, options.amp, options.output):
        parser.error("give the DI, the amplifier recording and -o MODEL, or --write-signal WAV")
    if (options.epochs is not None and options.epochs < 1) or (options.steps is not None and options.steps < 1):
        parser.error("--epochs and --steps need to be at least 1")
    if options.threads < 1:
        parser.error("--threads needs to be at least 1")
    cores = trainer.cores()
    if options.threads > cores:
        print(f"korvalin-train: --threads {options.threads} is more than the {cores} cores there are: training on "
              f"{cores}", file=sys.stderr)
        options.threads = cores
    if options.minutes is not None and not (0 < options.minutes < 1e6):
        parser.error("--minutes needs to be more than 0 (and less than a million)")
    if options.minutes is None and options.epochs is None and options.steps is None:
        options.steps = DEFAULT_STEPS
    if options.output is not None:
        try:
            options.output = nam_sizes.output_path(options.size, options.output)
        except ValueError as error:
            parser.error(str(error))
    if options.size in nam_sizes.SIZES and options.level_adjust != 0.0:
        parser.error(f"--level-adjust sets the level factor of Korvalin's own model files; the {options.size} size "
                     "writes a .nam file, which has none")
    return options


def write_safely(path, write, inputs=()):
    """Writes through write(temporary path) to a file beside `path`, then renames it over `path`: only a
    regular file that is none of the inputs, or a new path, is ever replaced, and never half-written."""
    try:
        audiofile.write_through(path, write, inputs)
    except audiofile.AudioFileError as error:
        raise UserError(error) from None


def check_outputs(options):
    """Refuses, before any material is read, every output that could not be written or would replace an
    input: the model, its checkpoint (an input too with --resume) and the plots."""
    inputs = [options.di, options.amp]
    outputs = [options.output, checkpoint_of(options)]
    if options.plots is not None:
        if options.plots.exists() and not options.plots.is_dir():
            raise UserError(f"cannot write the plots into {options.plots}: it is not a folder")
        if not options.plots.exists() and not options.plots.absolute().parent.is_dir():
            raise UserError(f"cannot write the plots into {options.plots}: the folder "
                            f"{options.plots.absolute().parent} does not exist")
        outputs += [options.plots / name for name in PLOTS] if options.plots.is_dir() else []
    for path in outputs:
        # With --resume the checkpoint is read first, so that the model must not be it either.
        read_first = [checkpoint_of(options)] if options.resume and path != checkpoint_of(options) else []
        try:
            audiofile.output_target(path, inputs + read_first)
        except audiofile.AudioFileError as error:
            raise UserError(error) from None


def checkpoint_of(options):
    return pathlib.Path(f"{options.output}.checkpoint")


def read(path, name):
    try:
        return audiofile.read(path)
    except audiofile.AudioFileError as error:
        raise UserError(str(error).replace("cannot read ", f"cannot read the {name} ", 1)) from None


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
    """(text of the model file that training goes on from or None for random weights, whether the
    recording is turned over to train on). A built-in model has learnt what guitars and amplifiers have
    in common, which from random weights this network takes hours to learn; the one whose output lies
    nearer the recording, at the alignment training uses, starts, and where it plays the recording
    upside down, the recording is turned over."""
    if options.start_from == "none":
        return None, False
    if options.start_from != "auto":
        try:
            text = pathlib.Path(options.start_from).read_text(encoding="ascii")
            nam_sizes.read_model(options.size, text)
        except Exception as error:  # a file of the user's: whatever is wrong with it is theirs to mend
            raise UserError(f"cannot read the model to start from, {options.start_from}: {error}") from None
        return text, False
    if options.size != trainer.DEFAULT_SIZE:
        return None, False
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
        print("The recording is upside down against it (the amplifier, a cable or the interface turns it the other "
              "way): it is turned over for training, so that the model plays it the built-in model's way up.")
    return text, polarity < 0


def find_delay(options, di, amp, rate, shape):
    """(the delay removed, the recording with any drift undone); `shape` is the standard signal's layout
    where the DI is that signal."""
    if options.delay is not None:
        longest = int(recording_pair.MAX_DELAY_SECONDS * rate)
        if abs(options.delay) > longest:
            raise UserError(f"--delay needs to be within {longest} samples ({recording_pair.MAX_DELAY_SECONDS:g} s) "
                            "either way")
        return recording_pair.Delay(options.delay, rate=rate,
                                    polarity=recording_pair.polarity_at(di, amp, options.delay)), amp
    if shape is not None:
        found = reamp_signal.click_delay(shape, amp)
        if found is not None:
            return found, reamp_signal.undrift(amp, shape, found)
        print("The DI is the standard reamp signal, but the recording does not answer its clicks (a noise gate?): "
              "the delay is estimated from the playing instead.")
    return estimated_delay(di, amp, rate), amp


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
        lined_up.append(recording_pair.lined_up(played, amp, pieces, found.samples, path.name, rate, found.polarity))
    return min((each for each in lined_up if each is not None), key=lambda each: each.error, default=found)


def without_offset(name, x):
    """Takes the signal's mean out, in place, saying so where it is more than a trace."""
    offset = recording_pair.mean(x)
    for k in range(0, len(x), recording_pair.PIECE):
        x[k:k + recording_pair.PIECE] -= np.float32(offset)
    if abs(offset) > OFFSET_TOLD:
        print(f"Took an offset of {offset:.1e} ({20 * np.log10(abs(offset)):.0f} dBFS) out of the {name}: an "
              "amplifier's output has none, and a model that learnt one would play it on silence.")


def train(options):
    check_outputs(options)
    di_rate, di_samples = read(options.di, "DI")
    amp_rate, amp_samples = read(options.amp, "amplifier recording")
    # A .nam file says its rate; Korvalin's own model files are played as made at 44.1 kHz.
    rates = reamp_signal.RATES if options.size in nam_sizes.SIZES else (recording_pair.SAMPLE_RATE,)
    di, amp = recording_pair.checked(di_rate, di_samples, amp_rate, amp_samples, rates)
    rate = di_rate
    del di_samples, amp_samples
    # The standard signal is told by its clicks, before its own offset (none) would be taken out.
    shape = reamp_signal.identify(di, rate)
    without_offset("DI", di)
    without_offset("amplifier recording", amp)
    torch.set_num_threads(options.threads)
    found, amp = find_delay(options, di, amp, rate, shape)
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
    start, turned = starting_model(options, x, y, training)
    if turned:
        np.negative(amp, out=amp)
    try:
        run = nam_sizes.trainer_class(options.size)([(x, y, training)], [(x, y, validation)], seed=options.seed,
                                                    start_from=start, size=options.size,
                                                    level_adjust=options.level_adjust, sample_rate=rate)
    except ValueError as error:
        raise UserError(error) from None
    checkpoint = checkpoint_of(options)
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
          f"{torch.get_num_threads()} threads, {plan(options)}; a checkpoint after every epoch in {checkpoint} "
          "(--resume goes on).")
    run.train(options.epochs, progress=trainer.Progress(), minutes=options.minutes, checkpoint=checkpoint,
              steps=options.steps)

    if options.size in nam_sizes.SIZES:
        text = run.nam_text(rate, options.output.stem, run.best[0], found.samples, found.describe())
    else:
        text = run.model_text(options.level_adjust)
    write_safely(options.output, lambda path: pathlib.Path(path).write_text(text, encoding="ascii"),
                 [options.di, options.amp])
    print(f"Wrote {options.output}.")
    if run.stopped == "interrupted":
        print(stop_line(options, run))
        return 130
    try:
        report(options, run, found, shape, di, amp, validation, lead, turned, rate)
    except KeyboardInterrupt:
        run.stopped = "interrupted"
        print("\nStopped by Ctrl-C during the verdict, after the model was written.", file=sys.stderr)
    print(stop_line(options, run))
    return 130 if run.stopped == "interrupted" else 0


def plan(options):
    """How long the run is planned for, in words."""
    parts = []
    if options.steps is not None:
        parts.append(f"for {options.steps:,} steps")
    if options.minutes is not None:
        parts.append(f"for {options.minutes:g} minutes")
    if options.epochs is not None:
        parts.append(f"for {options.epochs} epochs")
    return (" or ".join(parts) + f", the rate falling over them, or until a quarter of the run and {trainer.PATIENCE} "
            "epochs in a row have not bettered the validation")


def command(*changes):
    """The command line of this run with --resume (and the changes, option and value) in it, ready to paste."""
    words = ["korvalin-train"] + sys.argv[1:]
    for option, value in changes:
        if option in words:
            words[words.index(option) + 1] = value
        else:
            words += [option, value]
    if "--resume" not in words:
        words.append("--resume")
    return shlex.join(words)


def stop_line(options, run):
    """Why the run stopped, what the model file holds and how to go on, as a line of its own."""
    done, planned = run.epochs_done, f" of {options.epochs}" if options.epochs is not None else ""
    best = (f"epoch {run.best[2]} ({100 * run.best[0]:.2f}% validation ESR)" if run.best[2] else
            f"the model it started from ({100 * run.best[0]:.2f}% validation ESR)")
    if run.stopped == "interrupted":
        return (f"Stopped by Ctrl-C after epoch {done}{planned}: {options.output} holds the best so far, {best}. "
                f"To go on: {command()}")
    if run.stopped == "minutes":
        return (f"Stopped when the {options.minutes:g} minutes of --minutes had passed, after epoch {done}{planned}: "
                f"{options.output} holds the best, {best}. To train longer: "
                f"{command(('--minutes', f'{LONGER * options.minutes:g}'))}")
    if run.stopped == "patience":
        return (f"Stopped after epoch {done}{planned}: the validation had not improved for {run.epochs_since_best()} "
                f"epochs, a quarter of the run or more. {options.output} holds the best, {best}.")
    if run.stopped == "steps":
        return (f"Trained the {options.steps:,} steps planned, to epoch {done}: {options.output} holds the best, "
                f"{best}. To train longer: {command(('--steps', str(LONGER * options.steps)))}")
    return (f"Trained the {options.epochs} epochs of --epochs: {options.output} holds the best, {best}. To train "
            f"longer: {command(('--epochs', str(LONGER * options.epochs)))}")


def report(options, run, found, shape, di, amp, validation, lead, turned, rate):
    """The verdict against the recording as it was given, moved back by the interface's delay only: the
    one the clicks, a built-in model or --delay gave, or the one estimated from the DI where it is a delay
    at all (a recording that seems to lead its DI was estimated early, and a model trained on it plays
    that much late)."""
    estimated = isinstance(found, recording_pair.Delay) and found.clarity is not None and not found.at_once
    shift = max(found.samples, 0) if estimated else found.samples
    ranges = [(a + lead, min(b + lead, len(amp) - shift)) for a, b in validation]
    level = trainer.output_level(options.level_adjust)
    net = run.exported()
    outputs = trainer.play(net, di, ranges, level)
    targets = [amp[a + shift:b + shift] * level for a, b in ranges]
    settled = net.receptive_field
    silence = trainer.play(net, np.zeros(settled + 1024, np.float32), [(settled, settled + 1024)], level)[0]
    judged = verdict.measure(outputs, targets, rate, float(np.mean(silence)))
    way_up = ("turned over, as the model was trained" if turned else
              {-1: "upside down against the DI, as the model plays it", 1: "the DI's way up"}.get(
                  found.polarity, "which way up against the DI does not show"))
    given = f"as given ({way_up})" + (f", less the {shift} samples of delay" if shift else "")
    lines = [f"The model on the validation material against the recording {given}:"] + judged.lines()
    start_error, kept = run.history[0][2], run.best[2]
    done = run.epochs_done
    if kept == 0:
        lines.append(f"No epoch of the {done} trained bettered the model it started from ({100 * start_error:.2f}% "
                     "validation ESR): the model file is that model, at this recording's levels.")
    elif np.isfinite(start_error):
        lines.append(f"Kept epoch {kept} of the {done} trained ({100 * run.best[0]:.2f}% validation ESR), better than "
                     f"the {100 * start_error:.2f}% it started from.")
    else:
        lines.append(f"Kept epoch {kept} of the {done} trained ({100 * run.best[0]:.2f}% validation ESR).")
    if estimated:
        lines.append("The delay was estimated from the playing (how sure, above), so the model may play off the "
                     "amplifier: later by what the estimate erred early, or up to about 30 samples earlier where the "
                     "amplifier's response rises slowly; the standard reamp signal (--write-signal) gives it "
                     "exactly.")
    print("\n".join(lines))
    if options.plots:
        try:
            options.plots.mkdir(exist_ok=True)
        except OSError as error:
            raise UserError(f"cannot make the folder {options.plots}: {error.strerror}") from None
        for name, draw in zip(PLOTS, (lambda path: plots.training_curve(path, run.history),
                                      lambda path: plots.output_against_target(
                                          path, np.concatenate(outputs), np.concatenate(targets), rate, lines))):
            write_safely(options.plots / name, draw, [options.di, options.amp])
        print(f"Plots in {options.plots}.")


def main():
    options = arguments()
    try:
        if options.write_signal is not None:
            try:
                audiofile.output_target(options.write_signal)  # before the signal is made
                reamp_signal.write(options.write_signal, options.rate)
            except audiofile.AudioFileError as error:
                raise UserError(error) from None
            shape = reamp_signal.layout(options.rate)
            print(f"Wrote the standard reamp signal to {options.write_signal}: {shape.length / options.rate:.0f} s "
                  f"at {options.rate} Hz. Play it through the amplifier, record the amplifier from the first "
                  "sample to the last, and give both files to korvalin-train.")
            return 0
        return train(options)
    except (UserError, recording_pair.PairError, instrument_material.MaterialError) as error:
        print(f"korvalin-train: {error}", file=sys.stderr)
        return USER_ERROR
    except KeyboardInterrupt:
        print("\nkorvalin-train: stopped by Ctrl-C before training began; nothing was written", file=sys.stderr)
        return 130
    except Exception as error:  # a fault of ours; the user gets its name, not a traceback
        print(f"korvalin-train: an unexpected fault in korvalin-train ({type(error).__name__}: {error}); please "
              "report it with the command you ran", file=sys.stderr)
        return FAULT


if __name__ == "__main__":
    sys.exit(main())
