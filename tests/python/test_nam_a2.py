"""Checks the PyTorch forms of the .nam format's A2 WaveNet, slimmable WaveNets and containers, LSTM, ConvNet
and Linear against a literal per-sample reading of their files (literal_nam), the library's choice of
submodel and width by size value, its settling, the reader's refusals, and the fixtures on disk.

Run from the top of the repository:
    PYTHONPATH=tools/python:tools/torch-reference /usr/bin/python3 -m unittest -v tests/python/test_nam_a2.py
"""

import copy
import json
import unittest

import numpy as np
import torch

from korvalin import layer_arrays
from korvalin import nam_file
from korvalin import nam_models

import literal_nam
import make_nam_a2_fixtures as fixtures


def setUpModule():
    # The fixtures were computed single-threaded; more threads may sum in another order.
    torch.set_num_threads(1)


def from_zero(module, x):
    """The module's output for x from the state its file gives, in float64."""
    with torch.no_grad():
        return module.double()(torch.from_numpy(np.asarray(x, dtype=np.float64))[None]).numpy()


def literal_samples(document):
    """Enough samples for the literal form to reach every tap of the file's longest history, within reason."""
    if document["architecture"] == "SlimmableContainer":
        return max(literal_samples(entry["model"]) for entry in document["config"]["submodels"])
    if document["architecture"] != "WaveNet":
        return 160
    history = sum((k - 1) * d for entry in document["config"]["layers"]
                  for k, d in zip(entry.get("kernel_sizes", [entry.get("kernel_size", 1)] * len(entry["dilations"])),
                                  entry["dilations"]))
    return min(history + 96, 1200)


class EveryArchitectureMatchesTheLiteralForm(unittest.TestCase):
    def test_each_fixture_case_at_each_size_matches_the_per_sample_reading_of_its_file(self):
        rng = np.random.default_rng(5)
        for case, text in fixtures.documents():
            document = json.loads(text)
            x = rng.uniform(-0.8, 0.8, literal_samples(document))
            for size in case.sizes:
                with self.subTest(case=case.name, size=size):
                    model = nam_file.read(text)
                    if size is not None:
                        model.select(size)
                    ours = from_zero(model.module, x)
                    expected = np.asarray(literal_nam.play(document, x, size)).T
                    self.assertGreater(float(np.std(expected)), 1e-4)
                    np.testing.assert_allclose(ours, expected, rtol=0,
                                               atol=1e-10 * max(1.0, float(np.max(np.abs(expected)))))

    def test_a_weight_on_the_first_tap_of_a_layer_delays_by_that_layers_kernel_span(self):
        # One array of one channel, two layers of their own kernel size (4 at dilation 3, then 1) without
        # layer1x1s, so that each layer's input is the rechanneled input: the first layer weighs it on its
        # oldest tap, 9 samples back, the second on its only tap; both activations reach the head sum.
        config = {"layers": [fixtures.a2_array(1, [4, 1], [3, 5], "ReLU", fixtures.head(1, 1, False),
                                               layer1x1={"active": False, "groups": 1})],
                  "head": None, "head_scale": 1.0}
        count = nam_file.wavenet_weight_count(config)
        weights = np.zeros(count)
        # Rechannel (1), layer 0: conv (4 taps) and bias, mixin; layer 1: conv (1 tap), bias, mixin; head; scale.
        weights[0] = 1.0
        weights[1] = 0.5
        weights[7] = 0.25
        weights[count - 2] = 1.0
        weights[count - 1] = 1.0
        model = nam_file.read(fixtures.wavenet(config, "0.7.0") | {"weights": list(weights)})
        impulse = np.zeros(16)
        impulse[0] = 1.0
        expected = np.zeros(16)
        expected[0], expected[9] = 0.25, 0.5
        np.testing.assert_array_equal(from_zero(model.module, impulse)[0], expected)


def random_document(document, seed):
    return json.loads(json.dumps(fixtures.complete(document, np.random.default_rng(seed), 1.0)))


class TheLibrarysRules(unittest.TestCase):
    def test_layer1x1_post_film_acts_in_blended_layers_only(self):
        for mode, acts in (("none", False), ("gated", False), ("blended", True)):
            with self.subTest(gating_mode=mode):
                config = {"layers": [fixtures.a2_array(3, [2], [1], "Tanh", fixtures.head(), gating_mode=mode,
                                                       layer1x1_post_film=fixtures.film()),
                                     fixtures.a2_array(1, [2], [2], "Tanh", fixtures.head(), input_size=3)],
                          "head": None, "head_scale": 1.0}
                net = nam_file.read(random_document(fixtures.wavenet(config), 3)).module
                x = np.random.default_rng(4).uniform(-1, 1, 64)
                before = from_zero(net, x)
                with torch.no_grad():
                    net.arrays[0].films["layer1x1_post_film"][0].conv.bias.add_(0.5)
                changed = float(np.max(np.abs(from_zero(net, x) - before)))
                self.assertEqual(changed > 1e-3, acts, changed)

    def test_a_size_value_picks_the_submodel_and_the_widths_the_library_picks(self):
        container = nam_file.read(random_document(fixtures.CASES[[c.name for c in fixtures.CASES].index("container")]
                                                  .document, 1))
        self.assertEqual(container.module.index, 2)
        for size, index in ((0.0, 0), (0.2499, 0), (0.25, 1), (0.5999, 1), (0.6, 2), (1.0, 2), (7.0, 2)):
            container.select(size)
            self.assertEqual(container.module.index, index, size)
        slimmable = nam_file.read(random_document(fixtures.CASES[[c.name for c in fixtures.CASES]
                                                                 .index("a2_slimmable")].document, 1)).module
        self.assertEqual([a.spec.channels for a in slimmable.active.arrays], [6, 3])
        for size, widths in ((0.0, [2, 1]), (0.333, [2, 1]), (0.334, [4, 2]), (0.666, [4, 2]), (0.667, [6, 3]),
                             (1.0, [6, 3])):
            self.assertEqual(slimmable.channels(size), widths, size)
        slimmable.select(0.5)
        self.assertEqual([(a.spec.channels, a.spec.bottleneck, a.spec.head_size) for a in slimmable.active.arrays],
                         [(4, 2, 2), (2, 2, 1)])

    def test_each_architecture_settles_for_the_library_prewarm(self):
        def lstm(rate):
            document = random_document(fixtures.lstm(1, 1, 3), 2)
            if rate is None:
                del document["sample_rate"]
            else:
                document["sample_rate"] = rate
            return nam_file.read(document).module

        by_name = {c.name: c for c in fixtures.CASES}
        module = lambda name: nam_file.read(random_document(by_name[name].document, 2)).module
        cases = [
            # 1 + the kernels' history + the head rechannel's 2 taps at dilation 2, over two arrays
            (module("a2_groups_and_heads"), 1 + (2 * 1 + 1 * 2 + 2 * 4 + 2 * 2) + (1 * 2 + 2 * 1 + 1)),
            # the condition network's own (1 + 2 + 4), then the layers' (2 + 1) and the post-stack head's (2 + 1)
            (module("a2_condition_dsp"), (1 + 2 * 1 + 2 * 2) + (2 * 1 + 1 * 2) + (2 + 1)),
            (module("a2_lstm_condition"), 24000 + 2 * 1 + 2 * 4),
            (lstm(48000), 24000), (lstm(44100), 22050), (lstm(None), 1),
            (module("convnet_bias"), 1 + 1 + 3 + 9), (module("linear_direct"), 0),
        ]
        for net, samples in cases:
            self.assertEqual(net.settle_samples, samples)
        x = np.zeros(10)
        self.assertEqual(nam_models.settled_run(lstm(48000), x, 64)[1], 24000)
        self.assertEqual(nam_models.settled_run(lstm(44100), x, 64)[1], 22080)
        self.assertEqual(nam_models.settled_run(module("linear_direct"), x, 64)[1], 0)


def edited(document, edit):
    document = copy.deepcopy(document)
    edit(document)
    return document


def layer(document, index=0):
    return document["config"]["layers"][index]


class RefusesWhatTheLibraryRefusesNamingTheField(unittest.TestCase):
    def test_each_edit_of_a_base_file_is_refused_with_its_field(self):
        base = random_document(fixtures.CASES[1].document, 6)  # a2_gating
        container = random_document(fixtures.CASES[[c.name for c in fixtures.CASES].index("container")].document, 6)
        self.assertEqual(type(nam_file.read(base).module), layer_arrays.WaveNet)

        def set_key(key, value, index=0):
            return lambda d: layer(d, index).__setitem__(key, value)

        table = [
            ("version 0.8.0", lambda d: d.__setitem__("version", "0.8.0"), "version 0.8.0"),
            ("version 0.4.9", lambda d: d.__setitem__("version", "0.4.9"), "version 0.4.9"),
            ("version 0.7", lambda d: d.__setitem__("version", "0.7"), "major.minor.patch"),
            ("no weights", lambda d: d.pop("weights"), "lacks \"weights\""),
            ("architecture", lambda d: d.__setitem__("architecture", "Transformer"), "architecture"),
            ("one weight too many", lambda d: d["weights"].append(0.5), "needs"),
            ("one weight too few", lambda d: d["weights"].pop(0), "needs"),
            ("kernel_sizes length", set_key("kernel_sizes", [3, 2]), "kernel_sizes"),
            ("kernel_size and kernel_sizes", set_key("kernel_size", 3), "kernel_size"),
            ("unknown activation", set_key("activation", "Swish"), "unknown activation 'Swish'"),
            ("gating mode", set_key("gating_mode", ["gated"] * 5 + ["sometimes"]), "gating_mode"),
            ("secondary for a gated layer", set_key("secondary_activation", [None] * 6), "secondary_activation"),
            ("PReLU slopes per channel", set_key("activation", [{"type": "PReLU", "negative_slopes": [0.1]}] * 6),
             "PReLU"),
            ("PReLU of one slope gated", set_key("activation", [{"type": "PReLU", "negative_slope": 0.1}] * 6),
             "reads past"),
            ("bottleneck without layer1x1", set_key("layer1x1", {"active": False, "groups": 1}), "bottleneck"),
            ("layer1x1 without groups", set_key("layer1x1", {"active": True}), "groups"),
            ("groups", set_key("groups_input", 2), "groups_input"),
            ("head1x1_post_film alone", set_key("head1x1_post_film", fixtures.film()), "head1x1"),
            ("FiLM as true", set_key("conv_pre_film", True), "conv_pre_film"),
            ("head kernel 0", set_key("head", fixtures.head(1, 0)), "at least 1"),
            ("dilation 0", set_key("dilations", [1, 2, 0, 1, 3, 2]), "dilations"),
            ("condition_size", set_key("condition_size", 2), "condition_size"),
            ("slimmable method", set_key("slimmable", {"method": "prune"}), "slimmable"),
            ("in_channels", lambda d: d["config"].__setitem__("in_channels", 2), "input_size"),
            ("head_scale", lambda d: d["config"].pop("head_scale"), "head_scale"),
        ]
        container_table = [
            ("max_value order", lambda d: d["config"]["submodels"][1].__setitem__("max_value", 0.1), "max_value"),
            ("last max_value", lambda d: d["config"]["submodels"][2].__setitem__("max_value", 0.9), "max_value"),
            ("submodel rate", lambda d: d["config"]["submodels"][0]["model"].__setitem__("sample_rate", 44100),
             "sample_rate"),
            ("no submodels", lambda d: d["config"].__setitem__("submodels", []), "submodels"),
        ]
        for document, rows in ((base, table), (container, container_table)):
            for name, edit, field in rows:
                with self.subTest(edit=name):
                    with self.assertRaisesRegex(ValueError, field):
                        nam_file.read(edited(document, edit))


class FixturesOnDisk(unittest.TestCase):
    def test_the_files_are_what_the_script_writes(self):
        files, rows = fixtures.fixtures()
        files["README.md"] = fixtures.readme(rows)
        self.assertEqual(sorted(files), sorted(p.name for p in fixtures.OUT_DIR.iterdir()))
        for name, data in files.items():
            with self.subTest(file=name):
                self.assertEqual((fixtures.OUT_DIR / name).read_bytes(), data)

    def test_each_stored_output_is_what_its_file_plays_after_settling(self):
        for case in json.loads((fixtures.OUT_DIR / "cases.json").read_text()):
            signal = np.fromfile(fixtures.OUT_DIR / case["input"], dtype="<f4")
            self.assertEqual(signal.size, fixtures.SAMPLES)
            for output in case["outputs"]:
                with self.subTest(case=case["name"], size=output["size"]):
                    model = nam_file.read((fixtures.OUT_DIR / case["model"]).read_text())
                    exact, settle = model.play(signal, output["size"], fixtures.SETTLE_BLOCK)
                    self.assertEqual(settle, output["settle"])
                    stored = np.fromfile(fixtures.OUT_DIR / output["file"], dtype="<f4")
                    # Bit-exact where they were made; another processor may round a last bit differently.
                    np.testing.assert_allclose(stored, exact[0], rtol=0,
                                               atol=1e-6 * max(1.0, float(np.max(np.abs(exact)))))


if __name__ == "__main__":
    unittest.main()
