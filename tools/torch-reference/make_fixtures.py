"""Writes the cross-check fixtures: per case a model file, an input signal and the network's output.

Run with Debian's interpreter (it has torch and numpy), from the top of the repository:
    PYTHONPATH=tools/python /usr/bin/python3 tools/torch-reference/make_fixtures.py
"""

import copy
import pathlib
from dataclasses import dataclass

import numpy as np
import torch

from korvalin import network as korvalin_net
from korvalin import signals

ROOT = pathlib.Path(__file__).resolve().parents[2]
OUT_DIR = ROOT / "tests" / "fixtures" / "torch"
SAMPLES = 4096
SEED = 20240611


@dataclass
class Case:
    name: str
    activation: str
    input_channels: int
    output_channels: int
    residual_channels: int
    filter_width: int
    dilations: list
    weights_as_strings: bool
    # Spread of the random weights, relative to 1/sqrt(fan-in); chosen per case so that the
    # activations work in their curved range without sitting in saturation.
    input_gain: float = 2.0
    layer_gain: float = 1.0
    output_gain: float = 1.0
    description: str = ""


CASES = [
    Case("builtin_shape_gated", "gated", 1, 1, 10, 3, [2 ** k for k in range(10)], True, input_gain=4.0,
         layer_gain=1.0,
         description="the built-in models' shape: gated, 1 -> 1, 10 channels, width 3, dilations 1 ... 512"),
    Case("softgated", "softgated", 1, 1, 4, 3, [1, 2, 4, 8], False, input_gain=3.0, layer_gain=1.3,
         description="softgated, 4 channels, width 3, dilations 1, 2, 4, 8"),
    Case("tanh", "tanh", 1, 1, 4, 3, [1, 2, 4, 8], True, input_gain=5.0, layer_gain=1.3,
         description="tanh without gating, 4 channels, width 3, dilations 1, 2, 4, 8"),
    Case("width2_relu", "relu", 1, 1, 5, 2, [1, 2, 4, 8, 16], False, input_gain=4.0,
         layer_gain=1.0,
         description="relu, filter width 2, 5 channels, dilations 1 ... 16"),
    Case("width4_sigmoid", "sigmoid", 1, 1, 3, 4, [1, 3, 9, 27], True, input_gain=3.0,
         layer_gain=1.0,
         description="sigmoid, filter width 4, 3 channels, dilations 1, 3, 9, 27"),
    Case("odd_dilations_softsign", "softsign", 1, 1, 4, 3, [3, 1, 7, 5, 2], False, input_gain=3.0,
         layer_gain=1.2, description="softsign, dilations 3, 1, 7, 5, 2 (not powers of two, not sorted)"),
    Case("in2_out1_gated", "gated", 2, 1, 4, 3, [1, 2, 4], True, input_gain=4.0,
         description="gated, 2 input channels -> 1 output channel, 4 channels, dilations 1, 2, 4"),
    Case("in1_out2_linear", "linear", 1, 2, 4, 3, [1, 2, 4], False, input_gain=2.0,
         layer_gain=0.6,
         description="linear, 1 input channel -> 2 output channels, 4 channels, dilations 1, 2, 4"),
]


def random_network(case, rng):
    net = korvalin_net.WaveNet(case.activation, case.input_channels, case.output_channels,
                               case.residual_channels, case.filter_width, case.dilations)

    def fill(conv, gain):
        out_channels, in_channels, taps = conv.weight.shape
        spread = gain / np.sqrt(in_channels * taps)
        weight = rng.normal(0.0, spread, size=(out_channels, in_channels, taps))
        bias = rng.normal(0.0, 0.1, size=out_channels)
        conv.weight.copy_(torch.from_numpy(weight.astype(np.float32)))
        conv.bias.copy_(torch.from_numpy(bias.astype(np.float32)))

    with torch.no_grad():
        fill(net.input_layer, case.input_gain)
        for conv, out in net.residual_layers():
            fill(conv, case.layer_gain)
            fill(out, case.layer_gain)
        fill(net.output_layer, case.output_gain)
    return net


def input_signal(channels, rng):
    """A plucked phrase per channel: a few notes starting at different times."""
    phrases = [[(110.0, 0), (164.8, 1400), (220.0, 2600)], [(146.8, 300), (246.9, 2000)]]
    return np.stack([signals.guitar_phrase(SAMPLES, rng, phrases[c % len(phrases)])
                     for c in range(channels)])


def write_raw(path, array):
    path.write_bytes(np.ascontiguousarray(array, dtype="<f4").tobytes())


def double_precision_output(net, signal):
    """The same network in double precision, to tell how far float32 lands from exact."""
    wide = copy.deepcopy(net).double()
    with torch.no_grad():
        return wide(torch.from_numpy(signal.astype(np.float64))).numpy()


def main():
    torch.set_num_threads(1)
    torch.use_deterministic_algorithms(True)
    rng = np.random.default_rng(SEED)
    OUT_DIR.mkdir(parents=True, exist_ok=True)
    rows = []
    for case in CASES:
        net = random_network(case, rng)
        signal = input_signal(case.input_channels, rng)
        output = korvalin_net.run(net, signal)
        text = korvalin_net.model_to_json(net, 0.0, case.weights_as_strings)
        reread, _ = korvalin_net.model_from_json(text)
        assert np.array_equal(korvalin_net.run(reread, signal), output), case.name

        (OUT_DIR / f"{case.name}.json").write_bytes(text.encode("ascii"))
        write_raw(OUT_DIR / f"{case.name}.input.f32", signal)
        write_raw(OUT_DIR / f"{case.name}.output.f32", output)

        exact = double_precision_output(net, signal)
        rms = float(np.sqrt(np.mean(output.astype(np.float64) ** 2)))
        worst = float(np.max(np.abs(output - exact)))
        rows.append((case, rms, float(np.max(np.abs(output))), worst))
        print(f"{case.name:24s} rms {rms:8.4f}  peak {rows[-1][2]:8.4f}  "
              f"|float32 - double| max {worst:.2e}")
    write_readme(rows)


def write_readme(rows):
    lines = [
        "# Cross-check fixtures from the PyTorch reference",
        "",
        "Written by `tools/torch-reference/make_fixtures.py` (random weights from a fixed seed).",
        "Regenerate, byte for byte, from the top of the repository with",
        "",
        "    PYTHONPATH=tools/python /usr/bin/python3 tools/torch-reference/make_fixtures.py",
        "",
        "Per case:",
        "",
        "- `<case>.json`: the model file (\"level_adjust\" 0.0, keys in the built-in models' order),",
        "  weights as JSON strings in some cases and as plain JSON numbers in others;",
        f"- `<case>.input.f32`: the input, {SAMPLES} samples per input channel;",
        f"- `<case>.output.f32`: the network's output for it, {SAMPLES} samples per output channel.",
        "",
        "Both signal files are raw little-endian float32, channel-major (every sample of channel 0,",
        "then channel 1). The output is the network alone (no level factor), computed by PyTorch in",
        "float32 over the whole input as one sequence from zero history, as the engine starts with",
        "zero ring memories. The last column is how far that float32 output lies from the same",
        "network run in double precision, a guide for the tolerance of a comparison.",
        "",
        "| case | what it covers | weights as | output rms | output peak | float32 vs double |",
        "|---|---|---|---|---|---|",
    ]
    for case, rms, peak, worst in rows:
        kind = "strings" if case.weights_as_strings else "numbers"
        lines.append(f"| `{case.name}` | {case.description} | {kind} | {rms:.4f} | {peak:.4f} | "
                     f"{worst:.1e} |")
    (OUT_DIR / "README.md").write_text("\n".join(lines) + "\n", encoding="ascii")


if __name__ == "__main__":
    main()
