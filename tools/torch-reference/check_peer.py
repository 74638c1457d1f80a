"""Plays .nam files through the format's own library and compares what it gives with our reading of the
format: every fixture in tests/fixtures/nam-a2 against its stored output (made by the PyTorch forms), and
any other .nam files given against the PyTorch forms run here. The library is played by
korvalin_peer_render, which the build makes when it is configured with a local copy of the library
(-DKORVALIN_PEER_SOURCE=<its folder>, bench/peer/README.md).

Run with Debian's interpreter, from the top of the repository:
    PYTHONPATH=tools/python /usr/bin/python3 tools/torch-reference/check_peer.py \\
        --render build/plain/bench/peer/korvalin_peer_render [--inline-gemm] [--sizes 0 0.3 0.7] [other.nam ...]

Prints, per output, the largest difference and its share of the output's peak, and exits non-zero when a
fixture differs by more than 1e-5 or the library refuses one.
"""

import argparse
import json
import pathlib
import subprocess
import sys
import tempfile

import numpy as np

from korvalin import nam_file
from korvalin import signals

ROOT = pathlib.Path(__file__).resolve().parents[2]
FIXTURES = ROOT / "tests" / "fixtures" / "nam-a2"
TOLERANCE = 1e-5
BLOCK = 64


def peer(render, model, signal, size, folder, options=()):
    """The library's output for the signal, or its refusal as an exception."""
    source, target = folder / "input.f32", folder / "output.f32"
    np.ascontiguousarray(signal, dtype="<f4").tofile(source)
    command = [str(render), str(model), str(source), str(target), "--block", str(BLOCK), *options]
    if size is not None:
        command += ["--size", repr(size)]
    done = subprocess.run(command, capture_output=True, text=True)
    if done.returncode:
        raise RuntimeError(done.stderr.strip() or f"exit {done.returncode}")
    return np.fromfile(target, dtype="<f4").astype(np.float64)


def report(label, expected, played):
    difference = float(np.max(np.abs(played - expected)))
    peak = float(np.max(np.abs(expected)))
    print(f"{label:44s} peak {peak:7.4f}  max |library - ours| {difference:.1e}  ({difference / peak:.1e} of the peak)")
    return difference


def main():
    parser = argparse.ArgumentParser(description="Compares the format's library with our reading of the format.")
    parser.add_argument("--render", required=True, type=pathlib.Path, help="the built korvalin_peer_render")
    parser.add_argument("--sizes", type=float, nargs="*", default=[0.0, 0.3, 0.7],
                        help="size values to play the other files' slimmable models at, beside their default")
    parser.add_argument("--inline-gemm", action="store_true",
                        help="play the library's build of hand-written small matrix products")
    parser.add_argument("models", nargs="*", type=pathlib.Path, help="other .nam files, read in place")
    options = parser.parse_args()
    failed = []
    extra = ["--inline-gemm"] if options.inline_gemm else []
    with tempfile.TemporaryDirectory() as folder:
        folder = pathlib.Path(folder)
        print(f"fixtures in {FIXTURES.relative_to(ROOT)}, within {TOLERANCE:g}:")
        for case in json.loads((FIXTURES / "cases.json").read_text()):
            signal = np.fromfile(FIXTURES / case["input"], dtype="<f4")
            for output in case["outputs"]:
                label = f"{case['name']} ({'default' if output['size'] is None else output['size']})"
                expected = np.fromfile(FIXTURES / output["file"], dtype="<f4").astype(np.float64)
                try:
                    played = peer(options.render, FIXTURES / case["model"], signal, output["size"], folder, extra)
                except RuntimeError as error:
                    print(f"{label:44s} refused: {error}")
                    failed.append(label)
                    continue
                if report(label, expected, played) > TOLERANCE:
                    failed.append(label)
        signal = signals.guitar_phrase(8000, np.random.default_rng(11), [(110.0, 0), (220.0, 1200), (330.0, 5000)])
        if options.models:
            print("other files, against the PyTorch forms:")
        for path in options.models:
            model = nam_file.read(path.read_text())
            slimmable = hasattr(model.module, "select")
            for size in [None] + (list(options.sizes) if slimmable else []):
                ours, _ = nam_file.read(path.read_text()).play(signal, size, BLOCK)
                label = f"{path.name} ({'default' if size is None else size})"
                try:
                    report(label, ours[0], peer(options.render, path, signal, size, folder, extra))
                except RuntimeError as error:
                    print(f"{label:44s} refused: {error}")
    if failed:
        print(f"not within {TOLERANCE:g}: {', '.join(failed)}", file=sys.stderr)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
