"""Checks the PyTorch form of the .nam layer-array WaveNet against a literal per-sample reading of a file's
flat weights, the format's tap order, its file form, and the cross-check fixtures on disk.

Run from the top of the repository:
    PYTHONPATH=tools/python:tools/torch-reference /usr/bin/python3 -m unittest -v tests/python/test_nam_network.py
"""

import json
import math
import unittest

import numpy as np
import torch

from korvalin import nam_network

import make_nam_fixtures

LITERAL_ACTIVATIONS = {
    "Tanh": math.tanh,
    "Hardtanh": lambda v: min(1.0, max(-1.0, v)),
    "ReLU": lambda v: v if v > 0 else 0.0,
    "LeakyReLU": lambda v: v if v > 0 else 0.01 * v,
    "Sigmoid": lambda v: 1.0 / (1.0 + math.exp(-v)),
}


def read_matrix(weights, rows, cols, taps=1):
    """The next rows x cols (x taps) weights, output row slowest, then input column, then tap."""
    return [[[next(weights) for _ in range(taps)] for _ in range(cols)] for _ in range(rows)]


def literal_network(model, x):
    """A file's network sample by sample, in double precision, straight from its flat weights (float32
    numbers, as the format stores them)."""
    weights = iter(float(np.float32(w)) for w in model["weights"])
    arrays = []
    for cfg in model["config"]["layers"]:
        c, width = cfg["channels"], (2 if cfg["gated"] else 1) * cfg["channels"]
        array = {"cfg": cfg, "rechannel": read_matrix(weights, c, cfg["input_size"]), "layers": []}
        for _ in cfg["dilations"]:
            conv = read_matrix(weights, width, c, cfg["kernel_size"])
            conv_bias = [next(weights) for _ in range(width)]
            mixin = read_matrix(weights, width, cfg["condition_size"])
            out = read_matrix(weights, c, c)
            out_bias = [next(weights) for _ in range(c)]
            array["layers"].append((conv, conv_bias, mixin, out, out_bias, []))
        array["head"] = read_matrix(weights, cfg["head_size"], c)
        array["head_bias"] = [next(weights) for _ in range(cfg["head_size"])] if cfg["head_bias"] else [0.0] * cfg[
            "head_size"]
        arrays.append(array)
    head_scale = next(weights)
    assert next(weights, None) is None, "more weights than the config needs"

    output = []
    for n in range(len(x)):
        condition = [float(x[n])]
        signal, previous_head = condition, None
        for array in arrays:
            cfg = array["cfg"]
            c, taps, activate = cfg["channels"], cfg["kernel_size"], LITERAL_ACTIVATIONS[cfg["activation"]]
            layer_input = [sum(array["rechannel"][o][i][0] * signal[i] for i in range(len(signal))) for o in range(c)]
            head_sum = list(previous_head) if previous_head is not None else [0.0] * c
            for (conv, conv_bias, mixin, out, out_bias, history), dilation in zip(array["layers"], cfg["dilations"]):
                history.append(layer_input)
                z = []
                for o in range(len(conv)):
                    total = conv_bias[o]
                    for k in range(taps):
                        m = n - (taps - 1 - k) * dilation
                        if m >= 0:
                            total += sum(conv[o][i][k] * history[m][i] for i in range(c))
                    total += sum(mixin[o][j][0] * condition[j] for j in range(len(condition)))
                    z.append(total)
                if cfg["gated"]:
                    a = [activate(z[o]) * LITERAL_ACTIVATIONS["Sigmoid"](z[c + o]) for o in range(c)]
                else:
                    a = [activate(v) for v in z]
                head_sum = [head_sum[o] + a[o] for o in range(c)]
                layer_input = [layer_input[o] + out_bias[o] + sum(out[o][i][0] * a[i] for i in range(c))
                               for o in range(c)]
            previous_head = [array["head_bias"][h] + sum(array["head"][h][i][0] * head_sum[i] for i in range(c))
                             for h in range(cfg["head_size"])]
            signal = layer_input
        output.append([head_scale * v for v in previous_head])
    return np.asarray(output).T


def arrays_of(activation, gated, arrays):
    """Layer arrays from (channels, head_size, kernel_size, dilations, head_bias), chained as the format
    chains them: each takes the previous one's channels, and its channels are the previous head's."""
    configs, inputs = [], 1
    for channels, head, kernel, dilations, head_bias in arrays:
        configs.append(nam_network.LayerArrayConfig(inputs, 1, head, channels, kernel, dilations, activation,
                                                    gated, head_bias))
        inputs = channels
    return configs


SHAPES = [
    ("Tanh", False, [(3, 2, 3, [1, 2, 4], False), (2, 1, 3, [1, 3], True)]),
    ("Hardtanh", True, [(2, 3, 2, [1, 2, 8], True), (3, 1, 2, [4, 1], False)]),
    ("ReLU", False, [(3, 2, 4, [1, 3], True), (2, 3, 4, [2], False), (3, 1, 3, [1, 5], True)]),
    ("LeakyReLU", True, [(3, 1, 1, [2, 1, 4], True)]),
    ("Sigmoid", False, [(2, 2, 3, [3, 1, 7], False), (2, 1, 3, [5, 2], True)]),
]


def setUpModule():
    # The fixtures were computed single-threaded; more threads may sum in another order.
    torch.set_num_threads(1)


class NetworkMatchesTheLiteralForm(unittest.TestCase):
    def test_each_activation_gated_or_not_matches_the_per_sample_reading_of_the_flat_weights(self):
        rng = np.random.default_rng(19)
        for activation, gated, arrays in SHAPES:
            with self.subTest(activation=activation, gated=gated):
                net = nam_network.NamWaveNet(arrays_of(activation, gated, arrays), 0.5)
                weights = rng.normal(0.0, 0.7, net.weight_count()).astype(np.float32)
                net.set_flat_weights(weights)
                model = json.loads(nam_network.nam_text(net))
                x = rng.uniform(-1.0, 1.0, 160)
                expected = literal_network(model, x)
                self.assertGreater(float(np.std(expected)), 1e-3)
                np.testing.assert_allclose(nam_network.run(net, x[None]), expected, rtol=0, atol=1e-12)
                np.testing.assert_allclose(nam_network.run(net, x[None].astype(np.float32), np.float32), expected,
                                           rtol=0, atol=2e-5)

    def test_a_weight_on_the_first_tap_delays_by_the_kernels_span_and_one_on_the_last_tap_not_at_all(self):
        # One array: input -> channel 0; channel 1 = ReLU of the convolution of channel 0, kernel 3,
        # dilation 5; the head is channel 1. Flat layout: rechannel 0-1, convolution 2-13 (element
        # (o*I + i)*K + k), its bias 14-15, input mixin 16-17, 1x1 18-23, head 24-25, head_scale 26.
        net = nam_network.NamWaveNet(arrays_of("ReLU", False, [(2, 1, 3, [5], False)]), 1.0)
        self.assertEqual(net.weight_count(), 27)
        weights = np.zeros(27)
        weights[0] = 1.0
        weights[2 + (1 * 2 + 0) * 3 + 0] = 0.5
        weights[2 + (1 * 2 + 0) * 3 + 2] = 0.25
        weights[25] = 1.0
        weights[26] = 1.0
        net.set_flat_weights(weights)
        impulse = np.zeros(16)
        impulse[0] = 1.0
        expected = np.zeros(16)
        expected[0], expected[10] = 0.25, 0.5
        np.testing.assert_array_equal(nam_network.run(net, impulse), expected)


class FileForm(unittest.TestCase):
    def test_reading_what_it_wrote_gives_the_same_network(self):
        net = nam_network.NamWaveNet(arrays_of("Tanh", True, [(3, 2, 3, [1, 2], False), (2, 1, 2, [3], True)]), 0.3)
        torch.manual_seed(5)
        for p in net.parameters():
            torch.nn.init.normal_(p)
        text = nam_network.nam_text(net, 44100, {"name": "round trip"})
        model = json.loads(text)
        self.assertEqual((model["version"], model["architecture"], model["config"]["head"]), ("0.5.4", "WaveNet", None))
        self.assertEqual(list(model["config"]["layers"][0]), ["input_size", "condition_size", "head_size", "channels",
                                                              "kernel_size", "dilations", "activation", "gated",
                                                              "head_bias"])
        reread, rate, metadata = nam_network.read_nam(text)
        self.assertEqual((rate, metadata), (44100, {"name": "round trip"}))
        self.assertEqual(reread.layers, net.layers)
        np.testing.assert_array_equal(reread.flat_weights(), net.flat_weights())
        x = np.random.default_rng(3).uniform(-1, 1, 64)
        np.testing.assert_array_equal(nam_network.run(reread, x), nam_network.run(net, x))
        self.assertEqual(nam_network.nam_text(reread, 44100, {"name": "round trip"}), text)

    def test_head_scale_comes_from_the_last_weight_not_from_the_config(self):
        model = json.loads(nam_network.nam_text(nam_network.NamWaveNet(arrays_of("Tanh", False, [(2, 1, 3, [1], True)]),
                                                                       0.25)))
        model["weights"][-1] = 0.75
        net, _, _ = nam_network.read_nam(model)
        self.assertEqual(float(net.head_scale), 0.75)

    def test_refuses_a_weight_count_the_config_does_not_need_naming_both(self):
        model = json.loads(nam_network.nam_text(nam_network.standard()))
        self.assertEqual(len(model["weights"]), 13802)
        for count in (13801, 13803):
            with self.subTest(count=count):
                model["weights"] = [0.0] * count
                with self.assertRaisesRegex(ValueError, f"needs 13802 weights, the file has {count}"):
                    nam_network.read_nam(model)


class FixturesOnDiskAgreeWithTheirFiles(unittest.TestCase):
    def test_each_fixture_output_is_what_its_file_computes_for_its_input_in_double_precision(self):
        for case in make_nam_fixtures.CASES:
            with self.subTest(case=case.name):
                net, _, _ = nam_network.read_nam((make_nam_fixtures.OUT_DIR / f"{case.name}.nam").read_text())
                signal = np.fromfile(make_nam_fixtures.OUT_DIR / f"{case.name}.input.f32", dtype="<f4")
                stored = np.fromfile(make_nam_fixtures.OUT_DIR / f"{case.name}.output.f32", dtype="<f4")
                self.assertEqual(signal.size, make_nam_fixtures.SAMPLES)
                exact = nam_network.run(net, signal.astype(np.float64))
                # Bit-exact where they were made; another processor may round a last bit differently.
                np.testing.assert_allclose(stored, exact, rtol=0, atol=1e-6 * max(1.0, np.max(np.abs(exact))))


if __name__ == "__main__":
    unittest.main()
