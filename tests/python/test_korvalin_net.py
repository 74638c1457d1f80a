"""Checks the PyTorch network against a literal per-sample reading of the model file's arrays.

Run from the top of the repository:
    PYTHONPATH=tools/python:tools/torch-reference /usr/bin/python3 -m unittest -v tests/python/test_korvalin_net.py
"""

import json
import unittest

import numpy as np
import torch

from korvalin import network as korvalin_net

import make_fixtures


def sigmoid(x):
    return 1.0 / (np.exp(-x) + 1.0)


def softsign(x):
    return x / (np.abs(x) + 1.0)


LITERAL_ACTIVATIONS = {
    "tanh": np.tanh,
    "sigmoid": sigmoid,
    "relu": lambda x: np.where(x < 0, 0.0, x),
    "softsign": softsign,
    "linear": lambda x: x,
    "gated": lambda z: sigmoid(z[len(z) // 2:]) * np.tanh(z[:len(z) // 2]),
    "softgated": lambda z: softsign(z[:len(z) // 2]) * softsign(z[len(z) // 2:]),
}


def literal_convolution(w, b, x, in_channels, out_channels, width, dilation):
    """y[o](n) = b[o] + sum over t, i of W[(t*I + i)*O + o] * x[i](n - (F-1-t)*dilation), zeros before 0."""
    samples = x.shape[1]
    y = np.repeat(np.asarray(b, dtype=np.float64)[:, None], samples, axis=1)
    for t in range(width):
        lag = (width - 1 - t) * dilation
        for i in range(in_channels):
            delayed = np.concatenate([np.zeros(lag), x[i, :samples - lag]]) if lag else x[i]
            for o in range(out_channels):
                y[o] += w[(t * in_channels + i) * out_channels + o] * delayed
    return y


def literal_network(model, x):
    """The network straight from a parsed model file, in double precision."""
    arrays = {(v["layer_idx"], v["name"]): [float(d) for d in v["data"]] for v in model["variables"]}
    i_ch, o_ch = model["input_channels"], model["output_channels"]
    r, width, dilations = model["residual_channels"], model["filter_width"], model["dilations"]
    gate = 2 if model["activation"] in ("gated", "softgated") else 1
    activate = LITERAL_ACTIVATIONS[model["activation"]]
    count = len(dilations)
    stream = literal_convolution(arrays[-1, "W"], arrays[-1, "b"], x, i_ch, r, 1, 1)
    skips = []
    for index, dilation in enumerate(dilations):
        z = literal_convolution(arrays[index, "W_conv"], arrays[index, "b_conv"], stream, r,
                                gate * r, width, dilation)
        h = activate(z)
        skips.append(h)
        stream = stream + literal_convolution(arrays[index, "W_out"], arrays[index, "b_out"], h,
                                              r, r, 1, 1)
    return literal_convolution(arrays[count, "W"], arrays[count, "b"], np.concatenate(skips),
                               count * r, o_ch, 1, 1)


def setUpModule():
    # The fixtures were computed single-threaded; more threads may sum in another order.
    torch.set_num_threads(1)


class TorchNetworkMatchesTheLiteralForm(unittest.TestCase):
    def test_every_activation_and_channel_layout_matches_the_per_sample_formula(self):
        rng = np.random.default_rng(7)
        shapes = [("gated", 1, 1, 3, 3, [1, 2, 4]), ("softgated", 2, 1, 2, 3, [2, 1]),
                  ("tanh", 1, 2, 3, 2, [1, 3]), ("relu", 2, 2, 2, 4, [1, 5]),
                  ("sigmoid", 1, 1, 2, 3, [4, 1]), ("softsign", 1, 3, 2, 1, [1, 2]),
                  ("linear", 3, 1, 2, 3, [7, 2, 1])]
        for activation, i_ch, o_ch, r, width, dilations in shapes:
            with self.subTest(activation=activation):
                case = make_fixtures.Case(activation, activation, i_ch, o_ch, r, width, dilations,
                                          True, input_gain=3.0)
                net = make_fixtures.random_network(case, rng)
                x = rng.uniform(-0.5, 0.5, size=(i_ch, 300)).astype(np.float32)
                model = json.loads(korvalin_net.model_to_json(net, 0.0))
                expected = literal_network(model, x.astype(np.float64))
                np.testing.assert_allclose(korvalin_net.run(net, x), expected, atol=2e-5)

    def test_first_kernel_element_weighs_the_oldest_tap_and_element_400_the_current_sample(self):
        net = korvalin_net.WaveNet("gated", 1, 1, 10, 3, [4])
        with torch.no_grad():
            net.input_layer.weight[0, 0, 0] = 1.0
            net.output_layer.weight[0, 0, 0] = 1.0
        w_conv = np.zeros(600, dtype=np.float32)
        w_conv[0] = 0.5
        w_conv[400] = 0.25
        korvalin_net.set_variable(net, 0, "W_conv", [str(v) for v in w_conv])
        impulse = np.zeros((1, 12), dtype=np.float32)
        impulse[0, 0] = 1.0
        response = korvalin_net.run(net, impulse)[0]
        # The gate sees zero, so each output is tanh(tap) / 2.
        expected = np.zeros(12)
        expected[0] = np.tanh(0.25) / 2
        expected[8] = np.tanh(0.5) / 2
        np.testing.assert_allclose(response, expected, atol=1e-7)

    def test_aliases_and_out_of_range_layer_indices_reach_the_layers_the_format_names(self):
        net = korvalin_net.WaveNet("tanh", 1, 1, 2, 3, [1, 2])
        korvalin_net.set_variable(net, -7, "b_conv", [1.0, 2.0, 99.0])
        korvalin_net.set_variable(net, 1, "W", [float(k) for k in range(12)])
        korvalin_net.set_variable(net, 99, "b", ["0.5"])
        korvalin_net.set_variable(net, 0, "w_conv", [5.0] * 12)
        self.assertEqual(net.input_layer.bias.tolist(), [1.0, 2.0])
        self.assertEqual(net.convs[1].weight[1, 0, 2].item(), 9.0)
        self.assertEqual(net.output_layer.bias.tolist(), [0.5])
        self.assertFalse(net.convs[0].weight.any())


class FixturesOnDiskAgreeWithTheirModels(unittest.TestCase):
    def test_each_fixture_output_is_what_its_model_file_computes_for_its_input(self):
        folder = make_fixtures.OUT_DIR
        for case in make_fixtures.CASES:
            with self.subTest(case=case.name):
                net, _ = korvalin_net.model_from_json((folder / f"{case.name}.json").read_text())
                signal = np.fromfile(folder / f"{case.name}.input.f32", dtype="<f4")
                signal = signal.reshape(net.input_channels, -1)
                stored = np.fromfile(folder / f"{case.name}.output.f32", dtype="<f4")
                self.assertEqual(signal.shape[1], make_fixtures.SAMPLES)
                # Bit-exact where they were made; another processor may round a last bit differently.
                np.testing.assert_allclose(korvalin_net.run(net, signal).reshape(-1), stored, rtol=0,
                                           atol=1e-6)


if __name__ == "__main__":
    unittest.main()
