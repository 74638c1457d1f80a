"""Writes, or checks, the .nam cross-check fixtures: per case a .nam file with random weights, an input
signal and the network's output for it, computed by PyTorch in double precision.

Run with Debian's interpreter (it has torch and numpy), from the top of the repository:
    PYTHONPATH=tools/python /usr/bin/python3 tools/torch-reference/make_nam_fixtures.py [--regenerate]

Without --regenerate it checks that the files on disk are, byte for byte, what it would write.
"""

import argparse
import json
import pathlib
import sys
from dataclasses import dataclass, field

import numpy as np
import torch

from korvalin import nam_network
from korvalin import signals

ROOT = pathlib.Path(__file__).resolve().parents[2]
OUT_DIR = ROOT / "tests" / "fixtures" / "nam"
SAMPLES = 4096
SEED = 20240619
OCTAVES = [2 ** k for k in range(10)]


def chain(activation, gated, arrays):
    """Layer arrays from (channels, head_size, kernel_size, dilations, head_bias), each taking the
    previous one's channels as input, with the previous head's width as its channels."""
    configs, inputs = [], 1
    for channels, head, kernel, dilations, head_bias in arrays:
        configs.append(nam_network.LayerArrayConfig(inputs, 1, head, channels, kernel, list(dilations), activation,
                                                    gated, head_bias))
        inputs = channels
    return configs


@dataclass
class Case:
    name: str
    description: str
    layers: list
    head_scale: float
    # Spread of the random weights relative to 1/sqrt(fan-in): the rechannel and input mixin, the dilated
    # convolutions, the 1x1s and the head rechannel; chosen per case so that the activations work in
    # their curved range and the output stays in a guitar-like range.
    gains: tuple = (2.0, 1.0, 1.0, 1.0)
    # A head_scale written as the last weight that differs from the config's, when not None.
    weight_head_scale: float = None
    # Weights set to these values at these flat indices, written as integers where they are whole.
    plain_numbers: dict = field(default_factory=dict)


CASES = [
    Case("standard", "the trainer's standard size: arrays of 16 channels (head 8, no head bias) and of 8 channels "
         "(head 1, head bias), kernel 3, dilations 1 ... 512 in each, Tanh, head_scale 0.02",
         list(nam_network.STANDARD), nam_network.STANDARD_HEAD_SCALE, gains=(3.0, 0.9, 0.5, 2.5)),
    Case("gated", "gated Tanh, two arrays of 4 and 3 channels, kernel 3, dilations 1, 2, 4, 8 and 1, 2, 4",
         chain("Tanh", True, [(4, 3, 3, [1, 2, 4, 8], False), (3, 1, 3, [1, 2, 4], True)]), 1.5,
         gains=(4.0, 1.0, 1.0, 1.0)),
    Case("hardtanh_kernel2", "Hardtanh, kernel 2, two arrays of 3 and 2 channels, dilations 1 ... 16 and 1, 2",
         chain("Hardtanh", False, [(3, 2, 2, [1, 2, 4, 8, 16], True), (2, 1, 2, [1, 2], True)]), 0.2,
         gains=(3.0, 1.5, 1.0, 1.0)),
    Case("relu_kernel4", "ReLU, kernel 4, two arrays of 3 and 2 channels, dilations 1, 3, 9 and 2, 6",
         chain("ReLU", False, [(3, 2, 4, [1, 3, 9], False), (2, 1, 4, [2, 6], True)]), 0.2,
         gains=(4.0, 1.5, 1.0, 1.0)),
    Case("leakyrelu_kernel1", "LeakyReLU (slope 0.01), kernel 1 (no memory), two arrays of 3 and 2 channels",
         chain("LeakyReLU", False, [(3, 2, 1, [1, 2, 4], True), (2, 1, 1, [8], False)]), 0.5),
    Case("sigmoid_odd_dilations", "Sigmoid, dilations 3, 1, 7, 5, 2 and 6, 1 (not powers of two, not sorted)",
         chain("Sigmoid", False, [(3, 2, 3, [3, 1, 7, 5, 2], True), (2, 1, 3, [6, 1], True)]), 0.3,
         gains=(4.0, 1.5, 1.0, 1.5)),
    Case("gated_mixed_arrays", "arrays of their own kinds: gated ReLU (3 channels), then Sigmoid without gate "
         "(2 channels), then gated LeakyReLU (2 channels)",
         [nam_network.LayerArrayConfig(1, 1, 2, 3, 3, [1, 2, 4], "ReLU", True, False),
          nam_network.LayerArrayConfig(3, 1, 2, 2, 2, [8, 1], "Sigmoid", False, True),
          nam_network.LayerArrayConfig(2, 1, 1, 2, 3, [3, 5], "LeakyReLU", True, False)], 0.7),
    Case("single_array", "one array of 5 channels, Tanh, kernel 3, dilations 1 ... 32, head bias; some weights "
         "written as JSON integers (0, 1, -2) and exponents (3e-08)",
         chain("Tanh", False, [(5, 1, 3, [1, 2, 4, 8, 16, 32], True)]), 0.3,
         plain_numbers={0: 1.0, 1: 0.0, 2: -2.0, 10: 3e-08, 11: -1.5e-07, 12: 0.0}),
    Case("head_scale_from_weights", "one array of 2 channels, Tanh, dilations 1, 2: the config says head_scale "
         "0.02, the last weight 0.9, and the format's library plays the weight",
         chain("Tanh", False, [(2, 1, 3, [1, 2], False)]), 0.02, weight_head_scale=0.9),
]


def random_network(case, rng):
    net = nam_network.NamWaveNet(case.layers, case.head_scale)
    entry_gain, conv_gain, layer_gain, head_gain = case.gains

    def fill(conv, gain):
        fan_in = conv.weight.shape[1] * conv.weight.shape[2]
        conv.weight.copy_(torch.from_numpy(rng.normal(0.0, gain / np.sqrt(fan_in), conv.weight.shape)
                                           .astype(np.float32)))
        if conv.bias is not None:
            conv.bias.copy_(torch.from_numpy(rng.normal(0.0, 0.1, conv.bias.shape).astype(np.float32)))

    with torch.no_grad():
        for array in net.arrays:
            fill(array.rechannel, entry_gain)
            for conv, mixin, layer1x1 in zip(array.convs, array.mixins, array.layer1x1s):
                fill(conv, conv_gain)
                fill(mixin, entry_gain)
                fill(layer1x1, layer_gain)
            fill(array.head_rechannel, head_gain)
    weights = net.flat_weights()
    for index, value in case.plain_numbers.items():
        weights[index] = value
    if case.weight_head_scale is not None:
        weights[-1] = np.float32(case.weight_head_scale)
    net.set_flat_weights(weights)
    return net


def file_text(case, net):
    """The .nam file: version 0.5.4, "sample_rate" 48000, the case in "metadata"."""
    model = json.loads(nam_network.nam_text(net, 48000, {"name": case.name, "modeled_by": "make_nam_fixtures.py"}))
    model["config"]["head_scale"] = nam_network.float32_number(case.head_scale)
    for index in case.plain_numbers:
        value = model["weights"][index]
        if value == int(value):
            model["weights"][index] = int(value)
    return json.dumps(model, ensure_ascii=True)


def input_signal(rng):
    """A plucked phrase: a few notes starting at different times."""
    return signals.guitar_phrase(SAMPLES, rng, [(110.0, 0), (164.8, 1400), (220.0, 2600)])


def raw(array):
    return np.ascontiguousarray(array, dtype="<f4").tobytes()


def fixtures():
    """{file name: bytes} of every fixture file but the README, and the README's rows."""
    rng = np.random.default_rng(SEED)
    files, rows = {}, []
    for case in CASES:
        net = random_network(case, rng)
        signal = input_signal(rng)
        text = file_text(case, net)
        reread, _, _ = nam_network.read_nam(text)
        exact = nam_network.run(reread, signal.astype(np.float64))
        single = nam_network.run(reread, signal, np.float32)
        files[f"{case.name}.nam"] = text.encode("ascii")
        files[f"{case.name}.input.f32"] = raw(signal)
        files[f"{case.name}.output.f32"] = raw(exact)
        rows.append((case, float(np.sqrt(np.mean(exact ** 2))), float(np.max(np.abs(exact))),
                     float(np.max(np.abs(single - exact))), reread.weight_count()))
    return files, rows


def readme(rows):
    lines = [
        "# .nam cross-check fixtures from the PyTorch reference",
        "",
        "Written by `tools/torch-reference/make_nam_fixtures.py` (random weights from a fixed seed), which checks",
        "them byte for byte when run plainly and rewrites them with `--regenerate`, from the top of the",
        "repository:",
        "",
        "    PYTHONPATH=tools/python /usr/bin/python3 tools/torch-reference/make_nam_fixtures.py --regenerate",
        "",
        "Per case:",
        "",
        "- `<case>.nam`: the capture file, version 0.5.4, architecture \"WaveNet\", \"head\" null, \"sample_rate\"",
        "  48000, weights as plain JSON numbers (the shortest decimals that read back as the same float32);",
        f"- `<case>.input.f32`: the input, {SAMPLES} samples;",
        f"- `<case>.output.f32`: the network's output for it, {SAMPLES} samples.",
        "",
        "Both signal files are raw little-endian float32. The output is the network alone, computed by PyTorch",
        "(`tools/python/korvalin/nam_network.py`) in double precision over the whole input as one sequence from",
        "zero history, and stored as float32. The last column is how far the same network run in float32 lands",
        "from it, a guide for the tolerance of a comparison.",
        "",
        "| case | what it covers | weights | output rms | output peak | float32 vs float64 |",
        "|---|---|---|---|---|---|",
    ]
    for case, rms, peak, worst, count in rows:
        lines.append(f"| `{case.name}` | {case.description} | {count} | {rms:.4f} | {peak:.4f} | {worst:.1e} |")
    lines += [
        "",
        "`lead_capture_standard.nam` is not made here: it is a trained capture of the standard size, written by",
        "`tools/torch-reference/make_nam_capture.py` from the built-in lead model's training material (its",
        "\"metadata\" says how), which `tests/python/test_nam_capture.py` plays through `korvalin-render`.",
        "Nor is `lead_trained_nam_standard.nam`: `korvalin-train`'s default size trained on that material by",
        "`tools/train/make_builtin_models.py` (`tools/train/README.md`, Sizes), which the same test holds to its",
        "error on material from other sources.",
    ]
    return ("\n".join(lines) + "\n").encode("ascii")


def main():
    parser = argparse.ArgumentParser(description="Writes or checks the .nam cross-check fixtures.")
    parser.add_argument("--regenerate", action="store_true", help="write the fixtures instead of checking them")
    options = parser.parse_args()
    torch.set_num_threads(1)
    torch.use_deterministic_algorithms(True)
    files, rows = fixtures()
    files["README.md"] = readme(rows)
    for case, rms, peak, worst, count in rows:
        print(f"{case.name:24s} {count:6d} weights  rms {rms:7.4f}  peak {peak:7.4f}  "
              f"|float32 - float64| max {worst:.1e}")
    if options.regenerate:
        OUT_DIR.mkdir(parents=True, exist_ok=True)
        for name, data in files.items():
            (OUT_DIR / name).write_bytes(data)
        return 0
    differing = [name for name, data in files.items()
                 if not (OUT_DIR / name).exists() or (OUT_DIR / name).read_bytes() != data]
    for name in differing:
        print(f"differs from what the script writes: {OUT_DIR / name}", file=sys.stderr)
    return 1 if differing else 0


if __name__ == "__main__":
    sys.exit(main())
