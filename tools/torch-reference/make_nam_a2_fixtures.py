"""Writes, or checks, the fixtures of the .nam format's later generations and other architectures in
tests/fixtures/nam-a2: per case a .nam file with random weights, an input signal and the output for it at
one or more size values, computed by the PyTorch forms (tools/python/korvalin) in double precision after
the settling on silence that the format's library does when it loads a model (docs/nam-format.md).

Run with Debian's interpreter (it has torch and numpy), from the top of the repository:
    PYTHONPATH=tools/python /usr/bin/python3 tools/torch-reference/make_nam_a2_fixtures.py [--regenerate]

Without --regenerate it checks that the files on disk are, byte for byte, what it would write.
"""

import argparse
import copy
import json
import pathlib
import sys
from dataclasses import dataclass, field

import numpy as np
import torch

from korvalin import layer_arrays
from korvalin import nam_file
from korvalin import nam_models
from korvalin import nam_network
from korvalin import signals

ROOT = pathlib.Path(__file__).resolve().parents[2]
OUT_DIR = ROOT / "tests" / "fixtures" / "nam-a2"
SAMPLES = 4096
RATE = 48000
# The library settles a model in whole blocks of the largest block it is prepared for; the fixtures are
# made, and the peer is checked, at this one.
SETTLE_BLOCK = 64
SEED = 20260321
# What the weights are scaled by: the output's peak for this phrase is 0.8.
PROBE = signals.guitar_phrase(4096, np.random.default_rng(7), [(110.0, 0), (220.0, 2000)])

A2_KERNELS = [6] * 14 + [15, 15] + [6] * 7
A2_DILATIONS = [1, 3, 7, 17, 41, 101, 239] * 2 + [1, 13] + [1, 3, 7, 17, 41, 101, 239]
FILM_OFF = {"active": False, "shift": True, "groups": 1}


def film(shift=True, groups=1):
    return {"active": True, "shift": shift, "groups": groups}


def a2_array(channels, kernels, dilations, activation, head, **keys):
    """An entry of "layers" in the A2 form, mono in, one condition channel unless keys say otherwise."""
    entry = {"input_size": 1, "condition_size": 1, "head": head, "channels": channels,
             "kernel_sizes": kernels, "dilations": dilations, "activation": activation}
    entry.update(keys)
    return entry


def head(out_channels=1, kernel_size=1, bias=True, **keys):
    return {"out_channels": out_channels, "kernel_size": kernel_size, "bias": bias, **keys}


def a2_standard_array(channels):
    """The layer array of the library's A2 example models (example_models/A2.nam): 23 layers of the kernels
    and dilations above, LeakyReLU (0.01), no gating, bottleneck and layer1x1 as wide as the channels, a
    head of 16 taps with bias."""
    return a2_array(channels, A2_KERNELS, A2_DILATIONS, [{"type": "LeakyReLU", "negative_slope": 0.01}] * 23,
                    head(1, 16), bottleneck=channels, head1x1={"active": False, "out_channels": 1, "groups": 1},
                    layer1x1={"active": True, "groups": 1}, groups_input=1, groups_input_mixin=1,
                    **{place: dict(FILM_OFF) for place in layer_arrays.FILM_PLACES},
                    gating_mode=["none"] * 23, secondary_activation=[None] * 23, slimmable=None)


EVERY_ACTIVATION = ["Tanh", "Hardtanh", "Fasttanh", "ReLU", {"type": "LeakyReLU", "negative_slope": 0.2},
                    {"type": "PReLU", "negative_slopes": [0.05, -0.3, 0.5, 0.2]}, {"type": "PReLU", "negative_slope": 0.1},
                    "Sigmoid", "SiLU", "Hardswish",
                    {"type": "LeakyHardtanh", "min_val": -0.6, "max_val": 0.8, "min_slope": 0.05, "max_slope": 0.1},
                    "LeakyHardTanh", "Softsign", "LeakyReLU"]


@dataclass
class Case:
    name: str
    description: str
    document: dict
    sizes: list = field(default_factory=lambda: [None])
    # Spread of the random weights relative to 1/sqrt(fan-in).
    gain: float = 1.0
    head_scale: float = None


def wavenet(config, version="0.6.0"):
    return {"version": version, "architecture": "WaveNet", "config": config}


def lstm(num_layers, input_size, hidden_size, version="0.5.4"):
    return {"version": version, "architecture": "LSTM",
            "config": {"input_size": input_size, "hidden_size": hidden_size, "num_layers": num_layers}}


def condition_wavenet(outputs):
    """A small A1-form WaveNet as a condition network: mono in, `outputs` channels out."""
    return wavenet({"layers": [{"input_size": 1, "condition_size": 1, "head_size": outputs, "channels": 3,
                                "kernel_size": 3, "dilations": [1, 2], "activation": "Tanh", "gated": False,
                                "head_bias": True}], "head": None, "head_scale": 1.0}, "0.5.4")


CASES = [
    Case("a2_kernels_activations", "one array of 4 channels, 14 layers: a kernel size of its own per layer (1 to 5) "
         "and every activation the library computes, with parameters (LeakyReLU's slope, PReLU per channel and "
         "single, LeakyHardtanh's four and its other spelling, Fasttanh)",
         wavenet({"layers": [a2_array(4, [1, 2, 3, 4, 5, 2, 3, 1, 2, 3, 4, 2, 3, 2],
                                      [1, 2, 1, 3, 2, 5, 4, 1, 7, 2, 1, 3, 6, 2], EVERY_ACTIVATION,
                                      head(1, 1, False))], "head": None, "head_scale": 0.5}), gain=1.4),
    Case("a2_gating", "gating modes per layer (none, gated, blended) with their secondary activations (Sigmoid "
         "by default, Hardswish, ReLU, LeakyHardtanh, PReLU per channel), a bottleneck of 2 in 3 channels",
         wavenet({"layers": [a2_array(3, [3, 2, 3, 2, 3, 2], [1, 2, 4, 1, 3, 2],
                                      ["Tanh", "SiLU", {"type": "PReLU", "negative_slopes": [0.1, 0.4]}, "Softsign",
                                       "Tanh", "ReLU"], head(1, 1, True), bottleneck=2,
                                      gating_mode=["gated", "blended", "none", "gated", "blended", "gated"],
                                      secondary_activation=[
                                          "Sigmoid", "Hardswish", None, "ReLU",
                                          {"type": "LeakyHardtanh", "min_val": 0.0, "max_val": 0.9, "min_slope": 0.0,
                                           "max_slope": 0.02},
                                          {"type": "PReLU", "negative_slopes": [0.2, 0.05]}])],
                  "head": None, "head_scale": 0.7}), gain=1.5),
    Case("a2_legacy_keys", "the A2 features in their short forms: one kernel_size, one activation object, one "
         "gating_mode with one secondary_activation and another with none (Sigmoid), head_size and head_bias",
         wavenet({"layers": [{"input_size": 1, "condition_size": 1, "head_size": 2, "head_bias": False, "channels": 4,
                              "bottleneck": 3, "kernel_size": 3, "dilations": [1, 2, 4],
                              "activation": {"type": "LeakyReLU"}, "gating_mode": "blended",
                              "secondary_activation": {"type": "Hardswish"}},
                             {"input_size": 4, "condition_size": 1, "head_size": 1, "head_bias": True, "channels": 2,
                              "kernel_size": 2, "dilations": [3, 1], "activation": "Hardtanh", "gating_mode": "gated"}],
                  "head": None, "head_scale": 0.6}, "0.7.3"), gain=1.5),
    Case("a2_groups_and_heads", "grouped dilated convolutions, layer1x1s and head1x1s (2 groups), a head 1x1 of "
         "its own width, and a head rechannel of 3 taps at dilation 2; then an array without layer1x1",
         wavenet({"layers": [a2_array(4, [3, 2, 3], [1, 2, 4], "Tanh", head(2, 3, True, head_dilation=2),
                                      groups_input=2, layer1x1={"active": True, "groups": 2},
                                      head1x1={"active": True, "out_channels": 2, "groups": 2}),
                             a2_array(2, [2, 3], [2, 1], "Softsign", head(1, 2, False), input_size=4,
                                      layer1x1={"active": False, "groups": 1},
                                      head1x1={"active": True, "out_channels": 2, "groups": 1})],
                  "head": None, "head_scale": 0.8}, "0.7.0"), gain=1.5),
    Case("a2_film", "FiLM at each of its eight places, with and without shift, in layers of each gating mode "
         "(the library applies layer1x1_post_film in blended layers only)",
         wavenet({"layers": [a2_array(3, [2, 3, 2], [1, 2, 3], ["Tanh", "SiLU", "Softsign"], head(1, 1, True),
                                      bottleneck=2, gating_mode=["none", "gated", "blended"],
                                      head1x1={"active": True, "out_channels": 2, "groups": 1},
                                      **{place: film(shift=i % 2 == 0)
                                         for i, place in enumerate(layer_arrays.FILM_PLACES)})],
                  "head": None, "head_scale": 0.6}), gain=1.2),
    Case("a2_condition_dsp", "a condition network (a WaveNet of 4 outputs) feeding input mixins grouped in 2, "
         "FiLMs grouped in 2 and 4, and a post-stack head (SiLU, kernels 3 and 2, 3 channels wide)",
         wavenet({"condition_dsp": condition_wavenet(4),
                  "layers": [a2_array(4, [3, 2], [1, 2], "Tanh", head(2, 1, False), condition_size=4,
                                      groups_input_mixin=2, conv_pre_film=film(True, 2),
                                      activation_post_film=film(False, 4), gating_mode="none")],
                  "head": {"channels": 3, "out_channels": 1, "kernel_sizes": [3, 2], "activation": "SiLU"},
                  "head_scale": 0.9}, "0.7.0"), gain=1.4),
    Case("a2_lstm_condition", "an LSTM (2 outputs) as the condition network: the settling is the LSTM's half "
         "second plus the WaveNet's history",
         wavenet({"condition_dsp": dict(lstm(1, 1, 4), config={"input_size": 1, "hidden_size": 4, "num_layers": 1,
                                                               "out_channels": 2}),
                  "layers": [a2_array(3, [3, 3], [1, 4], "Tanh", head(1, 1, True), condition_size=2,
                                      input_mixin_post_film=film(True, 1))],
                  "head": None, "head_scale": 0.5}), gain=1.0),
    Case("a2_slimmable", "a slimmable WaveNet of two arrays (allowed widths 2, 4, 6 and 1, 2, 3), with a "
         "bottleneck, gated and blended layers, a head 1x1 and FiLMs, played at five size values; the cut keeps "
         "each matrix's first rows and columns",
         wavenet({"layers": [a2_array(6, [3, 2, 3], [1, 2, 4], ["Tanh", "ReLU", "SiLU"], head(3, 1, False),
                                      bottleneck=4, gating_mode=["none", "gated", "blended"],
                                      head1x1={"active": True, "out_channels": 2, "groups": 1},
                                      activation_pre_film=film(True), layer1x1_post_film=film(False),
                                      slimmable={"method": "slice_channels_uniform",
                                                 "kwargs": {"allowed_channels": [2, 4, 6]}}),
                             a2_array(3, [2, 2], [1, 3], "Tanh", head(1, 1, True), input_size=6,
                                      slimmable={"method": "slice_channels_uniform"})],
                  "head": None, "head_scale": 0.5}, "0.7.0"), sizes=[None, 0.0, 0.3, 0.5, 0.99], gain=1.5),
    Case("container", "a SlimmableContainer of an LSTM (max_value 0.25), an A1 WaveNet (0.6) and an A2 WaveNet "
         "(1.0), played at four size values and by default (the last)",
         {"version": "0.7.0", "architecture": "SlimmableContainer", "config": {"submodels": [
             {"max_value": 0.25, "model": lstm(1, 1, 3)},
             {"max_value": 0.6, "model": wavenet({"layers": [
                 {"input_size": 1, "condition_size": 1, "head_size": 1, "channels": 3, "kernel_size": 3,
                  "dilations": [1, 2, 4], "activation": "Tanh", "gated": True, "head_bias": True}],
                 "head": None, "head_scale": 0.4}, "0.5.4")},
             {"max_value": 1.0, "model": wavenet({"layers": [a2_array(3, [4, 2], [1, 3], "SiLU", head(1, 4, True))],
                                                  "head": None, "head_scale": 0.5}, "0.7.0")}]},
          "weights": []}, sizes=[None, 0.0, 0.25, 0.5, 0.9], gain=1.5),
    Case("lstm", "an LSTM of 2 layers of 5, whose initial hidden and cell states come from the file",
         lstm(2, 1, 5), gain=1.0),
    Case("convnet_batchnorm", "a ConvNet of 4 channels over dilations 1, 2, 4, 8, with batch norms, Tanh",
         {"version": "0.5.4", "architecture": "ConvNet",
          "config": {"channels": 4, "dilations": [1, 2, 4, 8], "batchnorm": True, "activation": "Tanh"}}),
    Case("convnet_bias", "a ConvNet of 3 channels over dilations 1, 3, 9 with biases and no batch norm, "
         "LeakyReLU (slope 0.1)",
         {"version": "0.5.4", "architecture": "ConvNet",
          "config": {"channels": 3, "dilations": [1, 3, 9], "batchnorm": False,
                     "activation": {"type": "LeakyReLU", "negative_slope": 0.1}}}),
    Case("linear_direct", "an impulse response of 48 taps with a bias", {"version": "0.5.4", "architecture": "Linear",
                                                                        "config": {"receptive_field": 48, "bias": True}}),
    Case("linear_long", "an impulse response of 700 taps without bias, which the library convolves by "
         "partitioned FFT", {"version": "0.5.4", "architecture": "Linear",
                             "config": {"receptive_field": 700, "bias": False}}),
    Case("a2_standard", "the shape of the library's example_models/A2.nam, with weights of our own: a "
         "SlimmableContainer of the 3-channel array (max_value 0.5) and the 8-channel one (1.0); the speed "
         "benchmark plays it", {"version": "0.7.0", "architecture": "SlimmableContainer", "config": {"submodels": [
             {"max_value": 0.5, "model": wavenet({"layers": [a2_standard_array(3)], "head": None, "head_scale": 0.01},
                                                 "0.7.0")},
             {"max_value": 1.0, "model": wavenet({"layers": [a2_standard_array(8)], "head": None, "head_scale": 0.01},
                                                 "0.7.0")}]}, "weights": []},
         sizes=[None, 0.3], gain=1.2),
    Case("lstm_standard", "an LSTM of 1 layer of 24, the size of most LSTM captures; the speed benchmark plays "
         "it", lstm(1, 1, 24), gain=1.0),
]


def complete(document, rng, gain):
    """The document with random weights (and "sample_rate", "metadata") in every model it holds."""
    document = copy.deepcopy(document)
    document.setdefault("metadata", {"name": "fixture", "modeled_by": "make_nam_a2_fixtures.py"})
    document["sample_rate"] = RATE
    architecture, config = document["architecture"], document["config"]
    if architecture == "SlimmableContainer":
        for entry in config["submodels"]:
            entry["model"] = complete(entry["model"], rng, gain)
        document["weights"] = []
        return document
    if architecture == "WaveNet" and config.get("condition_dsp") is not None:
        config["condition_dsp"] = complete(config["condition_dsp"], rng, gain)
    weights = random_weights(document, rng, gain)
    document["weights"] = [nam_network.float32_number(w) for w in weights]
    # The output weights scaled so that the probe's output peaks at 0.8: head_scale, or an LSTM's or a
    # ConvNet's head, whose bias first takes the output's mean away.
    probe = nam_file.read(document).play(PROBE, block=SETTLE_BLOCK)[0][0]
    outputs = {"WaveNet": 1 if config.get("head") is None else 0, "Linear": 0,
               "LSTM": config.get("out_channels", 1) * (config["hidden_size"] + 1) if "hidden_size" in config else 0,
               "ConvNet": config.get("out_channels", 1) * (config.get("channels", 0) + 1)}[architecture]
    if outputs:
        if architecture in ("LSTM", "ConvNet"):
            weights[-1] -= float(np.mean(probe))
            probe = probe - np.mean(probe)
        weights[-outputs:] *= 0.8 / float(np.max(np.abs(probe)))
        document["weights"] = [nam_network.float32_number(w) for w in weights]
    return document


def random_weights(document, rng, gain):
    architecture, config = document["architecture"], document["config"]
    normal = lambda shape, spread: rng.normal(0.0, spread, shape)
    if architecture == "LSTM":
        h, parts = config["hidden_size"], []
        for layer in range(config["num_layers"]):
            inputs = (config["input_size"] if layer == 0 else h) + h
            bias = normal(4 * h, 0.2)
            bias[h:2 * h] += 1.0  # forget gates open: the state keeps a memory
            parts += [normal(4 * h * inputs, gain / np.sqrt(inputs)), bias, normal(h, 0.3), normal(h, 0.3)]
        out = config.get("out_channels", 1)
        parts += [normal(out * h, 1.0 / np.sqrt(h)), normal(out, 0.05)]
        return np.concatenate(parts)
    if architecture == "Linear":
        taps = config["receptive_field"]
        response = normal(taps, 1.0) * np.exp(-np.arange(taps) / (0.2 * taps)) / np.sqrt(0.1 * taps)
        return np.concatenate([response, normal(1, 0.05)]) if config["bias"] else response
    if architecture == "ConvNet":
        c, parts, inputs = config["channels"], [], 1
        for _ in config["dilations"]:
            parts.append(normal(c * inputs * 2, gain / np.sqrt(2 * inputs)))
            if config["batchnorm"]:
                parts += [normal(c, 0.1), rng.uniform(0.5, 1.5, c), 1.0 + normal(c, 0.2), normal(c, 0.1), [1e-5]]
            else:
                parts.append(normal(c, 0.1))
            inputs = c
        out = config.get("out_channels", 1)
        return np.concatenate(parts + [normal(out * c, 1.0 / np.sqrt(c)), normal(out, 0.05)])
    # A WaveNet: each module of the torch form in the file's order, spread by its fan-in; a FiLM's scales
    # around 1, its shifts around 0.
    module = nam_file.read(dict(document, weights=[0.0] * nam_file.wavenet_weight_count(config))).module
    net = module.active if isinstance(module, layer_arrays.SlimmableWaveNet) else module
    parts = []
    films = {id(f.conv): f for array in net.arrays if array.films is not None
             for places in array.films.values() for f in places}
    for m in net.file_modules():
        fan_in = m.weight.shape[1] * m.weight.shape[2]
        if id(m) in films:
            width = films[id(m)].width
            parts.append(normal(m.weight.numel(), 0.3 / np.sqrt(fan_in)))
            bias = normal(m.bias.numel(), 0.1)
            bias[:width] += 1.0
            parts.append(bias)
            continue
        parts.append(normal(m.weight.numel(), gain / np.sqrt(fan_in)))
        if m.bias is not None:
            parts.append(normal(m.bias.numel(), 0.1))
    scale = config["head_scale"]
    return np.concatenate(parts + [[scale]])


def documents():
    """(case, completed document text) for every case, in order, from the one seed."""
    rng = np.random.default_rng(SEED)
    for case in CASES:
        yield case, json.dumps(complete(case.document, rng, case.gain), ensure_ascii=True)


def input_signal(rng):
    """A plucked phrase: a few notes starting at different times."""
    return signals.guitar_phrase(SAMPLES, rng, [(82.4, 0), (196.0, 1300), (329.6, 2500)])


def size_label(size):
    return "default" if size is None else f"size{size:.2f}"


def raw(array):
    return np.ascontiguousarray(array, dtype="<f4").tobytes()


def fixtures():
    """{file name: bytes} of every fixture file but the README, and the README's rows."""
    rng = np.random.default_rng(SEED + 1)
    files, rows, manifest = {}, [], []
    for case, text in documents():
        signal = input_signal(rng)
        files[f"{case.name}.nam"] = text.encode("ascii")
        files[f"{case.name}.input.f32"] = raw(signal)
        entry = {"name": case.name, "model": f"{case.name}.nam", "input": f"{case.name}.input.f32", "outputs": []}
        for size in case.sizes:
            model = nam_file.read(text)
            exact, settle = model.play(signal, size, SETTLE_BLOCK)
            name = f"{case.name}.{size_label(size)}.output.f32"
            files[name] = raw(exact[0])
            entry["outputs"].append({"size": size, "file": name, "settle": settle})
            rows.append((case, size, settle, float(np.sqrt(np.mean(exact ** 2))), float(np.max(np.abs(exact)))))
        manifest.append(entry)
    files["cases.json"] = (json.dumps(manifest, indent=1) + "\n").encode("ascii")
    return files, rows


def readme(rows):
    lines = [
        "# .nam fixtures of the A2 generation and the other architectures, from the PyTorch forms",
        "",
        "Written by `tools/torch-reference/make_nam_a2_fixtures.py` (random weights from a fixed seed), which",
        "checks them byte for byte when run plainly and rewrites them with `--regenerate`, from the top of the",
        "repository:",
        "",
        "    PYTHONPATH=tools/python /usr/bin/python3 tools/torch-reference/make_nam_a2_fixtures.py --regenerate",
        "",
        "Per case:",
        "",
        "- `<case>.nam`: the file, \"sample_rate\" 48000, weights as the shortest decimals that read back as the",
        "  same float32;",
        f"- `<case>.input.f32`: the input, {SAMPLES} samples of a plucked phrase;",
        f"- `<case>.<size>.output.f32`: the output for it, {SAMPLES} samples, by default (`default`) or at a size",
        "  value (`size0.30`: 0.3).",
        "",
        "`cases.json` lists them, with each output's `settle`: the samples of silence the model ran before the",
        "input. That is the format library's prewarm when it loads a model, in whole blocks of 64 samples, the",
        f"largest block it was prepared for (docs/nam-format.md, Settling): any count from the model's history",
        "on gives the same output, but for an LSTM, whose state keeps changing, the count matters. Signal files",
        "are raw little-endian float32; the outputs are computed in double precision (tools/python/korvalin:",
        "`nam_file`, `layer_arrays`, `nam_models`) and stored as float32. The format's own library, built beside",
        "the project, plays every one of them within 1e-5 (`tools/torch-reference/check_peer.py`).",
        "",
        "| case | what it covers | size | settle | output rms | output peak |",
        "|---|---|---|---|---|---|",
    ]
    for case, size, settle, rms, peak in rows:
        lines.append(f"| `{case.name}` | {case.description} | {'default' if size is None else size} | {settle} | "
                     f"{rms:.4f} | {peak:.4f} |")
    return ("\n".join(lines) + "\n").encode("ascii")


def main():
    parser = argparse.ArgumentParser(description="Writes or checks the A2 and other-architecture .nam fixtures.")
    parser.add_argument("--regenerate", action="store_true", help="write the fixtures instead of checking them")
    options = parser.parse_args()
    torch.set_num_threads(1)
    torch.use_deterministic_algorithms(True)
    files, rows = fixtures()
    files["README.md"] = readme(rows)
    for case, size, settle, rms, peak in rows:
        print(f"{case.name:24s} {size_label(size):9s} settle {settle:6d}  rms {rms:7.4f}  peak {peak:7.4f}")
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
