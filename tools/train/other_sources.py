#!/usr/bin/python3
"""Measures model files against the reference amplifier on guitars from sources that neither the
standard reamp signal nor the built-in models' material comes from, as korvalin-render plays them at
the panel's default knobs: the error at lag 0, the energy above 11 kHz and below 40 Hz (each below
the whole), the level, and what the model plays on silence after a load.

    PYTHONPATH=tools/python /usr/bin/python3 tools/train/other_sources.py --build build/plain \\
        --setting lead [--control SYMBOL=VALUE ...] MODEL.nam [MODEL.json ...]

The build folder must hold tools/korvalin-render, tools/korvalin-di and tools/capture/korvalin-capture.
The DIs and the amplifier's answers are made once, in <build>/other-sources. Prints one line per source
and model, and each model's mean; --json FILE writes the figures too.
"""

import argparse
import json
import pathlib
import subprocess
import sys
import tempfile

import numpy as np

from korvalin import audiofile
from korvalin import sound

import instrument_material as material

RATE = 44100
SECONDS = 8
HOT_DB = 10.0  # the gain knob at 20 dB, against the amplifier driven this much hotter
# name: how its DI is made. None of these sources is in the standard signal (the first soundfont's
# clean, jazz, nylon and steel patches, the string synthesis of instrument_material) or in the built-in
# models' material (those patches but steel, and korvalin-di), but for the generator's own seeds, which
# only the built-in models trained on.
SOURCES = {
    "muted patch": lambda build: material.fluid_riffs("muted", 901, SECONDS),
    "other soundfont, clean": lambda build: material.fluid_riffs("clean", 902, SECONDS,
                                                                 soundfont=material.OTHER_SOUNDFONT),
    "other soundfont, jazz": lambda build: material.fluid_riffs("jazz", 903, SECONDS,
                                                                soundfont=material.OTHER_SOUNDFONT),
    "other soundfont, steel": lambda build: material.fluid_riffs("steel", 904, SECONDS,
                                                                 soundfont=material.OTHER_SOUNDFONT),
    "other soundfont, nylon": lambda build: material.fluid_riffs("nylon", 905, SECONDS, 0.6,
                                                                 soundfont=material.OTHER_SOUNDFONT),
    "other soundfont, muted": lambda build: material.fluid_riffs("muted", 906, SECONDS,
                                                                 soundfont=material.OTHER_SOUNDFONT),
    "harmonic plucks": lambda build: material.harmonic_plucks(907, SECONDS),
    "harmonic plucks, soft": lambda build: material.harmonic_plucks(908, SECONDS, 0.3),
    "generator, seed 911": lambda build: generated(build, 911),
    "generator, seed 912": lambda build: generated(build, 912),
}
GENERATOR = ("generator, seed 911", "generator, seed 912")


def generated(build, seed):
    with tempfile.TemporaryDirectory() as folder:
        path = pathlib.Path(folder) / "di.wav"
        subprocess.run([str(build / "tools" / "korvalin-di"), "--seed", str(seed), "--seconds", str(SECONDS),
                        "--output", str(path)], check=True, capture_output=True)
        return audiofile.read(path)[1][0]


def file_name(source):
    return source.replace(", ", "_").replace(" ", "_")


def material_of(build, work, setting, source, gain_db=0.0, controls=()):
    """(DI path, the amplifier's answer's path), made once in the work folder; `controls` are the
    capture tool's SYMBOL=VALUE settings on top of the setting's."""
    di = work / f"{file_name(source)}_di.wav"
    if not di.exists():
        audiofile.write(di, RATE, SOURCES[source](build))
    out = work / f"{file_name(source)}_{setting}{''.join('_' + c for c in controls)}_{gain_db:+.0f}dB.wav"
    if not out.exists():
        subprocess.run([str(build / "tools" / "capture" / "korvalin-capture"), "--setting", setting, "--input",
                        str(di), "--output", str(out), "--input-gain-db", str(gain_db),
                        *(a for c in controls for a in ("--control", c))], check=True)
    return di, out


def render(build, model, di):
    """What korvalin-render plays of the DI with the model file (None: the built-in lead) at the panel's
    defaults."""
    with tempfile.TemporaryDirectory() as folder:
        out = pathlib.Path(folder) / "out.wav"
        chosen = ["--model", str(model)] if model is not None else ["--channel", "lead"]
        subprocess.run([str(build / "tools" / "korvalin-render"), *chosen, "--float", str(di), str(out)],
                       check=True, capture_output=True)
        return audiofile.read(out)[1][0]


def hotter(work, source, di):
    """The DI 10 dB hotter, as the gain knob at 20 dB drives the network."""
    path = work / f"{file_name(source)}_di_hot.wav"
    if not path.exists():
        audiofile.write(path, RATE, audiofile.read(di)[1][0] * np.float32(10 ** (HOT_DB / 20)))
    return path


def measure(build, work, setting, model, controls=()):
    """{source: figures} and the silence after a load, for one model file."""
    figures = {}
    for source in SOURCES:
        di, out = material_of(build, work, setting, source, 0.0, controls)
        played, amp = render(build, model, di), audiofile.read(out)[1][0]
        _, hot = material_of(build, work, setting, source, HOT_DB, controls)
        figures[source] = {
            "esr": sound.esr(played, amp), "level_db": sound.level_db(played, amp),
            "treble_db": sound.band_below_total_db(played, low=11000), "amp_treble_db": sound.band_below_total_db(
                amp, low=11000),
            "bass_db": sound.band_below_total_db(played, high=40), "amp_bass_db": sound.band_below_total_db(amp, high=40),
            "esr_hot": sound.esr(render(build, model, hotter(work, source, di)), audiofile.read(hot)[1][0])}
    silence = work / "silence_di.wav"
    if not silence.exists():
        audiofile.write(silence, RATE, np.zeros(RATE, np.float32))
    quiet = render(build, model, silence)
    return figures, {"peak": float(np.max(np.abs(quiet))), "offset": sound.offset(quiet[RATE // 2:])}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", type=pathlib.Path, required=True)
    parser.add_argument("--setting", choices=("clean", "lead"), default="lead")
    parser.add_argument("--work", type=pathlib.Path, help="for the material (default: <build>/other-sources)")
    parser.add_argument("--json", type=pathlib.Path, help="also write the figures here")
    parser.add_argument("--control", action="append", default=[], metavar="SYMBOL=VALUE",
                        help="a control of the amplifier on top of the setting, as korvalin-capture takes it (the "
                             "recording the model was trained on had it too)")
    parser.add_argument("models", nargs="*", help="model files; none: the built-in lead")
    options = parser.parse_args()
    build = options.build.resolve()
    work = (options.work or build / "other-sources").resolve()
    work.mkdir(parents=True, exist_ok=True)
    results = {}
    for model in options.models or [None]:
        name = model or "built-in lead"
        figures, silence = measure(build, work, options.setting, model, options.control)
        results[name] = {"sources": figures, "silence": silence}
        for source, f in figures.items():
            print(f"{name}: {source:24} ESR {100 * f['esr']:6.2f}%, hot {100 * f['esr_hot']:6.2f}%, level "
                  f"{f['level_db']:+.2f} dB, above 11 kHz {f['treble_db']:5.1f} dB (amplifier {f['amp_treble_db']:5.1f}),"
                  f" below 40 Hz {f['bass_db']:5.1f} dB (amplifier {f['amp_bass_db']:5.1f})")
        above = [f["amp_bass_db"] - f["bass_db"] for f in figures.values()]
        other = [f for source, f in figures.items() if source not in GENERATOR]
        mean = lambda key, group: 100 * float(np.mean([f[key] for f in group]))
        print(f"{name}: mean ESR {mean('esr', figures.values()):.2f}% over all {len(figures)} sources, "
              f"{mean('esr', other):.2f}% without the generator; driven hot {mean('esr_hot', figures.values()):.2f}%; "
              f"below 40 Hz {np.mean(above):+.1f} dB against the amplifier ({min(above):+.1f} to {max(above):+.1f}); "
              f"on silence after a load peak "
              f"{silence['peak']:.2g}, offset {silence['offset']:.2g}")
    if options.json:
        options.json.write_text(json.dumps(results, indent=1))
    return 0


if __name__ == "__main__":
    sys.exit(main())
