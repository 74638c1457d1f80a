#!/usr/bin/python3
"""Trains a .nam capture of the reference amplifier's lead setting: the format's standard size
(korvalin.nam_network.STANDARD) on the material and amplifier setting the built-in lead model was
trained on (tools/train/make_builtin_models.py), and writes it as tests/fixtures/nam/lead_capture_standard.nam.

    PYTHONPATH=tools/python:tools/train /usr/bin/python3 tools/torch-reference/make_nam_capture.py --build build/dev

The build folder must hold tools/korvalin-di and tools/capture/korvalin-capture (see tools/train/README.md);
the captures are made once and kept in <build>/sound, where make_builtin_models.py keeps them too.

A capture plays the raw DI: the network takes the DI as the guitar gave it and gives the amplifier's
output, as the format's captures do; the player folds its own gain staging around that. It trains a
fixed number of steps, so that the same machine and thread count give the same weights.
"""

import argparse
import datetime
import math
import pathlib
import time

import numpy as np
import torch

from korvalin import nam_network
from korvalin import audiofile
from korvalin import sound

import make_builtin_models
import trainer

ROOT = pathlib.Path(__file__).resolve().parents[2]
OUTPUT = ROOT / "tests" / "fixtures" / "nam" / "lead_capture_standard.nam"
VOICE = "lead"
RATE = 44100
SEGMENT = 8192
BATCH = 8
LEARNING_RATE = 4e-3
FINAL_RATE = 4e-4  # the rate falls geometrically to this over the run
VALIDATE_EVERY = 600


def material(build, work, plan):
    """(DI as the amplifier was driven, amplifier output) pairs of a plan of make_builtin_models."""
    pairs = []
    for source, gain_db in plan:
        di, out = make_builtin_models.capture(build, work, VOICE, source, gain_db)
        pairs.append(((audiofile.read(di)[1][0] * 10 ** (gain_db / 20)).astype(np.float32),
                      audiofile.read(out)[1][0].astype(np.float32)))
    return pairs


def windows(pairs, context):
    """Segments of SEGMENT samples of target, each input with `context` samples of history before it."""
    inputs, targets = [], []
    for x, y in pairs:
        x = np.concatenate((np.zeros(context, np.float32), x))
        for start in range(0, len(y) - SEGMENT + 1, SEGMENT):
            inputs.append(x[start:start + context + SEGMENT])
            targets.append(y[start:start + SEGMENT])
    return torch.from_numpy(np.stack(inputs))[:, None], torch.from_numpy(np.stack(targets))[:, None]


def validation_esr(net, pairs):
    with torch.no_grad():
        return float(np.mean([sound.esr(net(torch.from_numpy(x)).numpy(), y) for x, y in pairs]))


def train(training, validation, steps, seed, log):
    torch.manual_seed(seed)
    net = nam_network.standard()
    context = net.receptive_field - 1
    inputs, targets = windows(training, context)
    generator = torch.Generator().manual_seed(seed)
    optimiser = torch.optim.Adam(net.parameters(), lr=LEARNING_RATE)
    decay = (FINAL_RATE / LEARNING_RATE) ** (1 / max(1, steps))
    scheduler = torch.optim.lr_scheduler.ExponentialLR(optimiser, decay)
    best = (math.inf, None, 0)
    started = time.monotonic()
    losses = []
    for step in range(1, steps + 1):
        batch = torch.randint(len(inputs), (BATCH,), generator=generator)
        optimiser.zero_grad()
        loss = trainer.loss_of(net(inputs[batch])[..., context:], targets[batch])
        loss.backward()
        norm = torch.nn.utils.clip_grad_norm_(net.parameters(), 1.0)
        if torch.isfinite(loss) and torch.isfinite(norm):
            optimiser.step()
            losses.append(float(loss))
        scheduler.step()
        if step % VALIDATE_EVERY == 0 or step == steps:
            error = validation_esr(net, validation)
            if error < best[0]:
                best = (error, {k: v.clone() for k, v in net.state_dict().items()}, step)
            print(f"step {step}/{steps}  loss {np.mean(losses):.4f}  validation ESR {100 * error:.2f}%  "
                  f"{time.monotonic() - started:.0f} s", file=log, flush=True)
            losses = []
    net.load_state_dict(best[1])
    return net, best[0], best[2], time.monotonic() - started


def metadata(steps, best_step, error, seconds, threads):
    now = datetime.datetime.now(datetime.timezone.utc)
    return {
        "name": "Korvalin lead capture (standard)",
        "modeled_by": "Korvalin, tools/torch-reference/make_nam_capture.py",
        "gear_type": "amp",
        "gear_make": "guitarix",
        "gear_model": "GxAmplifier-X at Korvalin's lead setting (12AX7 HIGHGAIN, Drive 0.6, Mesa Boogie tonestack, "
                      "4x12 cabinet)",
        "tone_type": "hi_gain",
        "date": {"year": now.year, "month": now.month, "day": now.day, "hour": now.hour, "minute": now.minute,
                 "second": now.second},
        "training": {
            "material": "the built-in lead model's training material (tools/train/make_builtin_models.py TRAINING: "
                        "korvalin-di seeds 101 to 107, fluidsynth riffs on the clean, jazz and nylon patches, capture "
                        "signals; 18.6 minutes, some 10 and 5 dB softer and hotter) through korvalin-capture "
                        "--setting lead, at the raw DI's level",
            "validation": "korvalin-di seed 201 and a clean-patch riff (VALIDATION)",
            "steps": steps,
            "best_step": best_step,
            "segment": SEGMENT,
            "batch": BATCH,
            "threads": threads,
            "seconds": round(seconds),
            "validation_esr": round(error, 5),
        },
    }


def main():
    parser = argparse.ArgumentParser(description="Trains the lead setting's .nam capture of the standard size.")
    parser.add_argument("--build", type=pathlib.Path, required=True)
    parser.add_argument("--work", type=pathlib.Path, help="for the captures (default: <build>/sound)")
    parser.add_argument("--steps", type=int, default=1800)
    parser.add_argument("--threads", type=int, default=4)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--output", type=pathlib.Path, default=OUTPUT)
    options = parser.parse_args()
    torch.set_num_threads(options.threads)
    build = options.build.resolve()
    work = (options.work or build / "sound").resolve()
    work.mkdir(parents=True, exist_ok=True)
    training = material(build, work, make_builtin_models.TRAINING)
    validation = material(build, work, make_builtin_models.VALIDATION)
    print(f"{sum(len(y) for _, y in training) / RATE / 60:.1f} minutes to train on, "
          f"{sum(len(y) for _, y in validation) / RATE:.0f} s to validate on", flush=True)
    net, error, best_step, seconds = train(training, validation, options.steps, options.seed, None)
    options.output.write_text(
        nam_network.nam_text(net, RATE, metadata(options.steps, best_step, error, seconds, options.threads)),
        encoding="ascii")
    print(f"validation ESR {100 * error:.2f}% at step {best_step} of {options.steps}, {seconds / 60:.1f} minutes; "
          f"wrote {options.output}")


if __name__ == "__main__":
    main()
