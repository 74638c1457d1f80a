#!/usr/bin/python3
"""Makes the two built-in models from captures of the reference amplifier, guitarix's GxAmplifier-X:
generates DI material, plays it through the amplifier's clean and lead settings, trains a network on
each, and writes resources/ridod_clean_p0088.json and resources/ridod_fullD_p0153.json together
with the unseen test material and the amplifier's answer to it in tests/fixtures/sound.

    PYTHONPATH=tools/python /usr/bin/python3 tools/train/make_builtin_models.py --build build/main

The build folder must hold tools/korvalin-di and tools/capture/korvalin-capture (built where lilv is
installed, with Debian's guitarix-lv2 for the amplifier). The captures stay in <build>/sound. The clean
model trains in half an hour; the lead model took three hours in stages (see README.md).
"""

import argparse
import multiprocessing
import pathlib
import signal
import subprocess

import numpy as np
import torch

from korvalin import nam_network
from korvalin import audiofile
from korvalin import sound

import instrument_material
import nam_sizes
import trainer


ROOT = pathlib.Path(__file__).resolve().parents[2]

# Material: (source, input gain in dB). A source is ("di", seed, seconds) from korvalin-di, ("fluid",
# patch, seed, seconds) for riffs on a sampled guitar, ("strings", seed, seconds) for the second
# plucked-string synthesis, or ("signals",) for the sweeps, tones and noise bursts a capture plays.
# The gain knob spans 0 to 20 dB around its default of 10 dB, so the amplifier is also captured driven
# 10 dB softer and hotter than at the default.
TRAINING = [(("di", 101, 180), 0.0), (("di", 106, 180), 0.0), (("di", 107, 180), 0.0),
            (("di", 102, 30), -10.0), (("di", 103, 30), -5.0), (("di", 104, 30), 5.0), (("di", 105, 30), 10.0),
            (("fluid", "clean", 401, 120), 0.0), (("fluid", "jazz", 402, 120), 0.0),
            (("fluid", "nylon", 403, 60), 0.0), (("fluid", "clean", 404, 30), -10.0),
            (("fluid", "jazz", 405, 30), 10.0), (("fluid", "clean", 406, 30), 5.0),
            (("fluid", "jazz", 407, 30), -5.0), (("signals",), 0.0)]
VALIDATION = [(("di", 201, 30), 0.0), (("fluid", "clean", 501, 20), 0.0)]
# Test material that no training saw: another seed of the generator, and sources no training file
# came from (a patch and riffs not trained on, and the other string synthesis).
TEST = ("di", 301, 8)
CROSS_SOURCE = {"muted": ("fluid", "muted", 601, 6), "steel": ("fluid", "steel", 602, 6),
                "strings": ("strings", 603, 6)}
# The test material's references: at the default level, and 10 dB hotter for the gain knob at 20 dB.
TEST_REFERENCES = {"reference": 0.0, "reference_hot": 10.0}
# A steady 0.3 sine at 220 Hz for the lead's distortion at the gain knob's 0, 10 and 20 dB.
TONE = ("tone", 220.0, 0.3, 2)
TONE_REFERENCES = {"tone_soft": -10.0, "tone": 0.0, "tone_hot": 10.0}

VOICES = {"clean": ("ridod_clean_p0088.json", 10.0), "lead": ("ridod_fullD_p0153.json", 0.0)}


def run(*command):
    subprocess.run([str(c) for c in command], check=True)


def source_name(source):
    return "_".join(str(part) for part in source)


def di_of(build, work, source):
    """The DI of a source, made once and kept in the work folder."""
    di = work / f"di_{source_name(source)}.wav"
    if not di.exists():
        kind = source[0]
        if kind == "di":
            run(build / "tools" / "korvalin-di", "--seed", source[1], "--seconds", source[2], "--output", di)
        elif kind == "fluid":
            audiofile.write(di, instrument_material.RATE, instrument_material.fluid_riffs(*source[1:]))
        elif kind == "strings":
            audiofile.write(di, instrument_material.RATE, instrument_material.plucked_strings(*source[1:]))
        elif kind == "tone":
            audiofile.write(di, instrument_material.RATE, instrument_material.tone(*source[1:]))
        else:
            audiofile.write(di, instrument_material.RATE, instrument_material.capture_signals())
    return di


def capture(build, work, voice, source, gain_db):
    """The DI of a source and the amplifier's answer to it, made once and kept in the work folder."""
    di = di_of(build, work, source)
    out = work / f"{voice}_{source_name(source)}_{gain_db:+.0f}dB.wav"
    if not out.exists():
        run(build / "tools" / "capture" / "korvalin-capture", "--setting", voice, "--input", di, "--output", out,
            "--input-gain-db", gain_db)
    return di, out


def material(build, work, voice, plan):
    """(network input, target) pairs at the panel's default knobs."""
    pairs = []
    for source, gain_db in plan:
        di, out = capture(build, work, voice, source, gain_db)
        pairs.append(trainer.staged(audiofile.read(di)[1][0], audiofile.read(out)[1][0], VOICES[voice][1],
                                    10 ** (gain_db / 20)))
    return pairs


def model_path(models, voice, size):
    """The voice's model file in the models folder, with the extension of the size."""
    return models / pathlib.Path(VOICES[voice][0]).with_suffix(nam_sizes.extension(size))


def train(voice, build, work, models, size, epochs, minutes, threads, seed, resume, pre_emphasis, spectral_weight,
          rate, bass_weight):
    torch.set_num_threads(threads)
    model = model_path(models, voice, size)
    session = nam_sizes.trainer_class(size)(
        material(build, work, voice, TRAINING), material(build, work, voice, VALIDATION), seed=seed,
        start_from=model.read_text() if resume else None, pre_emphasis=pre_emphasis,
        spectral_weight=spectral_weight, size=size, level_adjust=VOICES[voice][1], rate=rate,
        bass_weight=bass_weight)

    def write():
        if size in nam_sizes.SIZES:
            text = session.nam_text(instrument_material.RATE, f"Korvalin {voice} ({size})", session.best[0], 0,
                                    "none: korvalin-capture adds no latency")
        else:
            text = session.model_text(VOICES[voice][1])
        model.write_text(text, encoding="ascii")

    # Written at every improvement, so that a training cut short leaves its best model behind; a model
    # gone on from and never bettered stays as it was.
    with open(work / f"{voice}_{size}.log", "w") as log:
        best = session.train(epochs, progress=trainer.Progress(log), minutes=minutes, on_best=write)
    return voice, best, session.history


def write_fixtures(build, work, voices, fixtures):
    """The test material and the amplifier's answers to it, as tests/model and the Sound test read them:
    test_di.wav with <voice>_reference*.wav, cross_<source>_di.wav with
    cross_<source>_<voice>_reference*.wav, and tone_di.wav with lead_tone*.wav."""
    sets = [("", TEST)] + [(f"cross_{name}_", source) for name, source in CROSS_SOURCE.items()]
    for prefix, source in sets:
        for voice in voices:
            for name, gain_db in TEST_REFERENCES.items():
                di, out = capture(build, work, voice, source, gain_db)
                (fixtures / f"{prefix or 'test_'}di.wav").write_bytes(di.read_bytes())
                (fixtures / f"{prefix}{voice}_{name}.wav").write_bytes(out.read_bytes())
    if "lead" in voices:
        for name, gain_db in TONE_REFERENCES.items():
            di, out = capture(build, work, "lead", TONE, gain_db)
            (fixtures / "tone_di.wav").write_bytes(di.read_bytes())
            (fixtures / f"lead_{name}.wav").write_bytes(out.read_bytes())
    return sets


def interruptible():
    """Lets Ctrl-C reach a training, which stops and writes its best weights so far."""
    signal.signal(signal.SIGINT, signal.default_int_handler)


def main():
    parser = argparse.ArgumentParser(description="Makes the built-in models from captures.")
    parser.add_argument("--build", type=pathlib.Path, required=True)
    parser.add_argument("--work", type=pathlib.Path, help="for the captures (default: <build>/sound)")
    parser.add_argument("--epochs", type=int, help="train each model for at most this many epochs")
    parser.add_argument("--minutes", type=float, help="train each model for this long (default 60 without --epochs); "
                                                      "the rate falls over the epochs or the minutes")
    parser.add_argument("--threads", type=int, help="threads for each model's training")
    parser.add_argument("--seed", type=int, default=1, help="seed of the initial weights and the batch order")
    parser.add_argument("--resume", action="store_true", help="go on training from the models in the models folder")
    parser.add_argument("--rate", type=float,
                        help=f"the starting learning rate (default {trainer.LEARNING_RATE}, or "
                             f"{trainer.RESUME_RATE} with --resume)")
    parser.add_argument("--pre-emphasis", type=float, default=trainer.PRE_EMPHASIS,
                        help="the loss's high-pass coefficient: smaller weighs the bass more (default %(default)s)")
    parser.add_argument("--spectral-weight", type=float, default=trainer.SPECTRAL_WEIGHT,
                        help="weight of the loss's log-spectral term (default %(default)s)")
    parser.add_argument("--bass-weight", type=float, default=trainer.BASS_WEIGHT,
                        help="weight of the loss's error below 40 Hz; the kept weights then count it too "
                             "(default %(default)s: off)")
    parser.add_argument("--size", choices=sorted(trainer.SIZES) + list(nam_sizes.SIZES), default=trainer.DEFAULT_SIZE,
                        help="the network's size; others than %(default)s need --models (the .nam sizes write "
                             "<voice model>.nam there)")
    parser.add_argument("--models", type=pathlib.Path,
                        help="the folder the models are read from and written to (default: resources/)")
    parser.add_argument("--voice", choices=sorted(VOICES), action="append",
                        help="make only this model (may be given twice; default both)")
    options = parser.parse_args()
    if options.epochs is None and options.minutes is None:
        options.minutes = 60
    if options.size != trainer.DEFAULT_SIZE and options.models is None:
        parser.error("the built-in models keep their size: give --models for another")
    models = (options.models or ROOT / "resources").resolve()
    models.mkdir(parents=True, exist_ok=True)
    voices = options.voice or list(VOICES)
    build = options.build.resolve()
    work = (options.work or build / "sound").resolve()
    work.mkdir(parents=True, exist_ok=True)

    fixtures = ROOT / "tests" / "fixtures" / "sound"
    fixtures.mkdir(parents=True, exist_ok=True)
    sets = write_fixtures(build, work, voices, fixtures)

    # The voices train at once, sharing the cores that training may use. Ctrl-C goes to the trainings
    # alone: were this process to stop on it, it would take them down before they had written anything.
    threads = max(1, min(options.threads or trainer.threads() // len(voices), trainer.threads()))
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    with multiprocessing.get_context("spawn").Pool(len(voices), initializer=interruptible) as pool:
        results = pool.starmap(train, [(v, build, work, models, options.size, options.epochs, options.minutes, threads,
                                       options.seed, options.resume, options.pre_emphasis, options.spectral_weight,
                                       options.rate, options.bass_weight)
                                      for v in voices])
    for voice, best, history in results:
        kept_by = "ESR" if not options.bass_weight else "ESR and weighted bass error"
        print(f"{voice}: best validation {kept_by} {100 * best:.2f}% after {history[-1][0]} epochs")
        print(f"{voice}: measure it on the other sources with other_sources.py --build {build} "
              f"{model_path(models, voice, options.size)}")
        play = player(model_path(models, voice, options.size))
        for name, gain_db in TEST_REFERENCES.items():
            cross = []
            for prefix, source in sets:
                di = audiofile.read(fixtures / f"{prefix or 'test_'}di.wav")[1][0] * 10 ** (gain_db / 20)
                error = sound.esr(play(di), audiofile.read(fixtures / f"{prefix}{voice}_{name}.wav")[1][0])
                cross += [error] if prefix else []
                print(f"{voice}: ESR {100 * error:.2f}% on {source_name(source)} with the DI {gain_db:+.0f} dB")
            print(f"{voice}: mean ESR {100 * np.mean(cross):.2f}% on the other sources with the DI {gain_db:+.0f} dB")


def player(path):
    """What the plug-in plays at its default knobs, up to its output level, from a DI as the amplifier
    was driven: a model file's network on the DI after the default gain, or a .nam file's on the DI
    itself, after a receptive field of the silence that the plug-in settles it on."""
    text = path.read_text()
    if path.suffix == nam_sizes.EXTENSION:
        net = nam_network.read_nam(text)[0]
        silence = np.zeros(net.receptive_field)
        return lambda di: nam_network.run(net, np.concatenate((silence, di)))[silence.size:]
    net, level = trainer.korvalin_net.model_from_json(text)
    return lambda di: trainer.korvalin_net.run(net, trainer.staged(di, di, level)[0][None])[0] * trainer.output_level(
        level)


if __name__ == "__main__":
    main()
