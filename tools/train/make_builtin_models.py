#!/usr/bin/python3
"""Makes the two built-in models from captures of the reference amplifier, guitarix's GxAmplifier-X:
generates DI material, plays it through the amplifier's clean and lead settings, trains a network on
each, and writes resources/ridod_clean_p0088.json and resources/ridod_fullD_p0153.json together
with the unseen test material and the amplifier's answer to it in tests/fixtures/sound.

    /usr/bin/python3 tools/train/make_builtin_models.py --build build/main

The build folder must hold tools/korvalin-di and tools/capture/korvalin-capture (built where lilv is
installed, with Debian's guitarix-lv2 for the amplifier). The captures stay in <build>/sound. The clean
model trains in half an hour; the lead model took three hours in stages (see README.md).
"""

import argparse
import multiprocessing
import pathlib
import signal
import subprocess

import torch

import trainer
import wavfile


ROOT = pathlib.Path(__file__).resolve().parents[2]

# Material: (seed, seconds, input gain in dB). The gain knob spans 0 to 20 dB around its default of
# 10 dB, so the amplifier is also captured driven 10 dB softer and hotter than at the default. Nine
# minutes at the default level: with three, the lead model's error on unseen material was twice its
# validation error.
TRAINING = [(101, 180, 0.0), (106, 180, 0.0), (107, 180, 0.0),
            (102, 30, -10.0), (103, 30, -5.0), (104, 30, 5.0), (105, 30, 10.0)]
VALIDATION = [(201, 30, 0.0)]
TEST = (301, 8)
# The test material's references: at the default level, and 10 dB hotter for the gain knob at 20 dB.
TEST_REFERENCES = {"reference": 0.0, "reference_hot": 10.0}

VOICES = {"clean": ("ridod_clean_p0088.json", 10.0), "lead": ("ridod_fullD_p0153.json", 0.0)}


def run(*command):
    subprocess.run([str(c) for c in command], check=True)


def capture(build, work, voice, seed, seconds, gain_db):
    """The DI of a seed and the amplifier's answer to it, made once and kept in the work folder."""
    di = work / f"di_{seed}.wav"
    if not di.exists():
        run(build / "tools" / "korvalin-di", "--seed", seed, "--seconds", seconds, "--output", di)
    out = work / f"{voice}_{seed}_{gain_db:+.0f}dB.wav"
    if not out.exists():
        run(build / "tools" / "capture" / "korvalin-capture", "--setting", voice, "--input", di, "--output", out,
            "--input-gain-db", gain_db)
    return di, out


def material(build, work, voice, plan):
    """(network input, target) pairs at the panel's default knobs."""
    pairs = []
    for seed, seconds, gain_db in plan:
        di, out = capture(build, work, voice, seed, seconds, gain_db)
        pairs.append(trainer.staged(wavfile.read(di)[1][0], wavfile.read(out)[1][0], VOICES[voice][1],
                                    10 ** (gain_db / 20)))
    return pairs


def train(voice, build, work, epochs, minutes, threads, seed, resume, pre_emphasis):
    torch.set_num_threads(threads)
    model = ROOT / "resources" / VOICES[voice][0]
    session = trainer.Trainer(material(build, work, voice, TRAINING), material(build, work, voice, VALIDATION),
                              seed=seed, start_from=model.read_text() if resume else None,
                              pre_emphasis=pre_emphasis)
    with open(work / f"{voice}.log", "w") as log:
        best = session.train(epochs, progress=trainer.Progress(log), minutes=minutes)
    model.write_text(session.model_text(VOICES[voice][1]), encoding="ascii")
    return voice, best, session.history


def interruptible():
    """Lets Ctrl-C reach a training, which stops and writes its best weights so far."""
    signal.signal(signal.SIGINT, signal.default_int_handler)


def main():
    parser = argparse.ArgumentParser(description="Makes the built-in models from captures.")
    parser.add_argument("--build", type=pathlib.Path, required=True)
    parser.add_argument("--work", type=pathlib.Path, help="for the captures (default: <build>/sound)")
    parser.add_argument("--epochs", type=int, default=200)
    parser.add_argument("--minutes", type=float, help="stop each training after the epoch that passes this")
    parser.add_argument("--threads", type=int, help="threads for each model's training")
    parser.add_argument("--seed", type=int, default=1, help="seed of the initial weights and the batch order")
    parser.add_argument("--resume", action="store_true", help="go on training from the models in resources/")
    parser.add_argument("--pre-emphasis", type=float, default=trainer.PRE_EMPHASIS,
                        help="the loss's high-pass coefficient: smaller weighs the bass more (default %(default)s)")
    parser.add_argument("--voice", choices=sorted(VOICES), action="append",
                        help="make only this model (may be given twice; default both)")
    options = parser.parse_args()
    voices = options.voice or list(VOICES)
    build = options.build.resolve()
    work = (options.work or build / "sound").resolve()
    work.mkdir(parents=True, exist_ok=True)

    fixtures = ROOT / "tests" / "fixtures" / "sound"
    fixtures.mkdir(parents=True, exist_ok=True)
    seed, seconds = TEST
    for voice in voices:
        for name, gain_db in TEST_REFERENCES.items():
            di, out = capture(build, work, voice, seed, seconds, gain_db)
            (fixtures / "test_di.wav").write_bytes(di.read_bytes())
            (fixtures / f"{voice}_{name}.wav").write_bytes(out.read_bytes())

    # The voices train at once, sharing the cores that training may use. Ctrl-C goes to the trainings
    # alone: were this process to stop on it, it would take them down before they had written anything.
    threads = max(1, min(options.threads or trainer.threads() // len(voices), trainer.threads()))
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    with multiprocessing.get_context("spawn").Pool(len(voices), initializer=interruptible) as pool:
        results = pool.starmap(train, [(v, build, work, options.epochs, options.minutes, threads, options.seed,
                                       options.resume, options.pre_emphasis)
                                      for v in voices])
    for voice, best, history in results:
        print(f"{voice}: best validation ESR {100 * best:.2f}% after {len(history)} epochs")
        test_di = wavfile.read(fixtures / "test_di.wav")[1][0]
        net, level = trainer.korvalin_net.model_from_json((ROOT / "resources" / VOICES[voice][0]).read_text())
        for name, gain_db in TEST_REFERENCES.items():
            reference = wavfile.read(fixtures / f"{voice}_{name}.wav")[1][0]
            x, y = trainer.staged(test_di, reference, level, 10 ** (gain_db / 20))
            error = trainer.esr(trainer.korvalin_net.run(net, x[None])[0], y)
            print(f"{voice}: test ESR {100 * error:.2f}% with the DI {gain_db:+.0f} dB")


if __name__ == "__main__":
    main()
