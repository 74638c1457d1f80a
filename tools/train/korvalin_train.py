"""korvalin-train: turns a recording of an amplifier into a model file that Korvalin loads.

Play a DI (the guitar's dry signal) through the amplifier and record its output; give both files.
At the panel's default knobs the plug-in then turns the DI into what the amplifier gave, and the
gain knob drives the model as the DI's level drove the amplifier.
"""

import argparse
import pathlib
import sys

import numpy as np
import torch

from korvalin import wavfile

import plots
import recording_pair
import trainer

VALIDATION_SHARE = 0.15
BUILT_IN_MODELS = [pathlib.Path(__file__).resolve().parents[2] / "resources" / name
                   for name in ("ridod_clean_p0088.json", "ridod_fullD_p0153.json")]


def arguments():
    parser = argparse.ArgumentParser(prog="korvalin-train", description=__doc__.splitlines()[0][16:])
    parser.add_argument("di", type=pathlib.Path, help="the DI that was played into the amplifier (WAV)")
    parser.add_argument("amp", type=pathlib.Path, help="the amplifier's recorded output (WAV)")
    parser.add_argument("-o", "--output", type=pathlib.Path, required=True, help="the model file to write")
    parser.add_argument("--epochs", type=int, default=40, help="passes over the material (default 40)")
    parser.add_argument("--steps", type=int, help="stop after this many training steps")
    parser.add_argument("--minutes", type=float, help="stop at the end of the epoch that passes this time")
    parser.add_argument("--level-adjust", type=float, default=0.0,
                        help="the model's output level factor; 0 means none (default)")
    parser.add_argument("--plots", type=pathlib.Path, help="a folder for PNG plots of the run")
    parser.add_argument("--start-from", default="auto", metavar="FILE|auto|none",
                        help="a model file to go on training from; auto (the default) starts the standard size "
                             "from whichever built-in model is nearer the recording, none from random weights")
    parser.add_argument("--size", choices=list(trainer.SIZES), default=trainer.DEFAULT_SIZE,
                        help="the network's size (default %(default)s, the built-in models' own; see README.md)")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--delay", type=int, metavar="SAMPLES",
                        help="the recording's delay behind the DI, in samples at 44.1 kHz (negative when it leads), "
                             "to remove instead of the one found; 0 when the interface adds none")
    parser.add_argument("--threads", type=int, default=trainer.threads(),
                        help="threads to train on (default %(default)s: all cores but two)")
    options = parser.parse_args()
    if options.epochs < 1 or (options.steps is not None and options.steps < 1):
        parser.error("--epochs and --steps need to be at least 1")
    if options.threads < 1:
        parser.error("--threads needs to be at least 1")
    if options.minutes is not None and not options.minutes > 0:
        parser.error("--minutes needs to be more than 0")
    longest = int(recording_pair.MAX_DELAY_SECONDS * recording_pair.SAMPLE_RATE)
    if options.delay is not None and abs(options.delay) > longest:
        parser.error(f"--delay needs to be within {longest} samples ({recording_pair.MAX_DELAY_SECONDS:g} s) "
                     "either way")
    return options


def fail(message):
    print(f"korvalin-train: {message}", file=sys.stderr)
    sys.exit(1)


def starting_model(options, x, y):
    """The text of the model file that training goes on from, or None for random weights. A built-in
    model has learnt what guitars and amplifiers have in common, which from random weights this
    network takes hours to learn; the one whose output lies nearer the recording starts."""
    if options.start_from == "none":
        return None
    if options.start_from != "auto":
        return pathlib.Path(options.start_from).read_text(encoding="ascii")
    if options.size != trainer.DEFAULT_SIZE:
        return None
    texts = [path.read_text(encoding="ascii") for path in BUILT_IN_MODELS]
    # Ten seconds tell the clean from the distorted well enough.
    length = min(len(x), 10 * recording_pair.SAMPLE_RATE)
    errors = []
    for text in texts:
        net, level_adjust = trainer.korvalin_net.model_from_json(text)
        output = trainer.korvalin_net.run(net, x[None, :length])[0]
        errors.append(trainer.esr(output * trainer.output_level(level_adjust), y[:length] *
                                  trainer.output_level(options.level_adjust)))
    choice = int(np.argmin(errors))
    print(f"Starting from the built-in model {BUILT_IN_MODELS[choice].name} "
          f"(ESR {100 * errors[choice]:.1f}% before training).")
    return texts[choice]


def main():
    options = arguments()
    try:
        di_rate, di = wavfile.read(options.di)
        amp_rate, amp = wavfile.read(options.amp)
    except (OSError, wavfile.WavError) as error:
        fail(str(error))
    try:
        di, amp, delay = recording_pair.prepare(di_rate, di, amp_rate, amp, options.delay)
    except recording_pair.PairError as error:
        fail(error)
    rate = recording_pair.SAMPLE_RATE
    print(delay.describe())

    x, y = trainer.staged(di, amp, options.level_adjust)
    split = int(len(x) * (1 - VALIDATION_SHARE))
    torch.set_num_threads(options.threads)
    try:
        start = starting_model(options, x[:split], y[:split])
        run = trainer.Trainer([(x[:split], y[:split])], [(x[split:], y[split:])], seed=options.seed,
                              start_from=start, size=options.size, level_adjust=options.level_adjust)
    except (OSError, UnicodeError, ValueError) as error:
        fail(error)
    print(f"Training on {split / rate:.1f} s, validating on {(len(x) - split) / rate:.1f} s, "
          f"{torch.get_num_threads()} threads.")
    error = run.train(options.epochs, options.steps, trainer.Progress(), options.minutes)
    print(f"Validation ESR {100 * error:.2f}%.")

    text = run.model_text(options.level_adjust)
    try:
        options.output.write_text(text, encoding="ascii")
    except OSError as error:
        fail(f"cannot write {options.output}: {error.strerror}")
    print(f"Wrote {options.output}.")

    if options.plots:
        options.plots.mkdir(parents=True, exist_ok=True)
        net = run.exported()
        output = trainer.korvalin_net.run(net, x[None, split:])[0]
        # Back at the plug-in's output level, where the model's output equals the recording.
        level = trainer.output_level(options.level_adjust)
        plots.training_curve(options.plots / "training.png", run.history)
        plots.output_against_target(options.plots / "validation.png", output * level, y[split:] * level, rate)
        print(f"Plots in {options.plots}.")


if __name__ == "__main__":
    main()
