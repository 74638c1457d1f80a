"""Reads a .nam file of any version the format's library plays (0.5.0 to 0.7.x) and any of its
architectures into the PyTorch forms of `layer_arrays` and `nam_models`, refusing, by the field, what
that library refuses and what it would compute only by reading past its arrays. docs/nam-format.md says
what is read and why; `nam_network` keeps the A1 form that the trainer writes.

`read(text)` gives a NamModel: its module, the file's version, architecture, "sample_rate" (None when the
file states none) and "metadata". `NamModel.play(signal, size, block)` settles the model on silence as the
library's prewarm does and plays the signal in float64.
"""

import json
import math
import re
from dataclasses import dataclass

import numpy as np

from korvalin import layer_arrays
from korvalin import nam_models

EARLIEST = (0, 5, 0)
LATEST = (0, 7, 0)
ARCHITECTURES = ("WaveNet", "LSTM", "ConvNet", "Linear", "SlimmableContainer")
LEVEL_KEYS = ("loudness", "input_level_dbu", "output_level_dbu")
LINEAR_IMPLEMENTATIONS = ("auto", "direct", "legacy", "old", "fft", "partitioned_fft", "partitioned-fft")


def version_of(text):
    """(major, minor, patch) of a version the library plays: three numbers, from 0.5.0 to 0.7.x (a patch
    above 0.7.0 plays with partial support)."""
    if not isinstance(text, str) or not re.fullmatch(r"\d+\.\d+\.\d+", text):
        raise ValueError(f"version {text!r} is not of the form major.minor.patch")
    version = tuple(int(part) for part in text.split("."))
    if version < EARLIEST or version[0] > LATEST[0] or version[1] > LATEST[1]:
        raise ValueError(f"version {text} is not one of 0.5.0 to 0.7.x")
    return version


@dataclass
class NamModel:
    module: object
    version: tuple
    architecture: str
    sample_rate: float
    metadata: dict

    def select(self, size):
        """Picks the submodel or widths of a size value in [0, 1]; no change for other models."""
        if hasattr(self.module, "select"):
            self.module.select(size)

    def play(self, signal, size=None, block=None):
        """The output for `signal` in float64 after settling on silence; see nam_models.settled_run."""
        if size is not None:
            self.select(size)
        return nam_models.settled_run(self.module, signal, block)


def read(text):
    """Reads a .nam file (its text, or the parsed object)."""
    document = json.loads(text) if isinstance(text, (str, bytes)) else text
    return _read(document, "the file")


def _read(document, where):
    if not isinstance(document, dict):
        raise ValueError(f"{where}: not a JSON object")
    for key in ("version", "architecture", "config", "weights"):
        if key not in document:
            raise ValueError(f"{where}: lacks \"{key}\"")
    version = version_of(document["version"])
    architecture = document["architecture"]
    if architecture not in ARCHITECTURES:
        raise ValueError(f"{where}: architecture {architecture!r} is not one of {', '.join(ARCHITECTURES)}")
    weights = document["weights"]
    if not isinstance(weights, list) or any(isinstance(w, bool) or not isinstance(w, (int, float)) for w in weights):
        raise ValueError(f"{where}: \"weights\" is not a list of numbers")
    weights = np.asarray([np.float32(w) for w in weights], dtype=np.float64)
    rate = document.get("sample_rate")
    if rate is not None and (isinstance(rate, bool) or not isinstance(rate, (int, float))):
        raise ValueError(f"{where}: \"sample_rate\" is not a number")
    # The library reads metadata only from an object, and ignores it otherwise.
    metadata = document.get("metadata")
    metadata = metadata if isinstance(metadata, dict) else {}
    for key in LEVEL_KEYS:
        value = metadata.get(key)
        if value is not None and (isinstance(value, bool) or not isinstance(value, (int, float))):
            raise ValueError(f"{where}: metadata \"{key}\" is not a number")
    config = document["config"]
    if not isinstance(config, dict):
        raise ValueError(f"{where}: \"config\" is not an object")
    rate = None if rate is None else float(rate)
    reader = {"WaveNet": _wavenet, "LSTM": _lstm, "ConvNet": _convnet, "Linear": _linear,
              "SlimmableContainer": _container}[architecture]
    module = reader(config, weights, rate, f"{where} ({architecture})")
    return NamModel(module, version, architecture, rate, metadata)


def _int(config, key, where, default=None):
    if key not in config:
        if default is None:
            raise ValueError(f"{where}: lacks \"{key}\"")
        return default
    value = config[key]
    if isinstance(value, bool) or not isinstance(value, (int, float)) or value != int(value):
        raise ValueError(f"{where}: \"{key}\" {value!r} is not an integer")
    return int(value)


def _bool(config, key, where):
    if not isinstance(config.get(key), bool):
        raise ValueError(f"{where}: \"{key}\" is not true or false")
    return config[key]


def _slimmable_layers(layers, where):
    """Whether any array names the slimmable method; an array's "slimmable" object with another method is
    refused, one without a method is ignored unless another array is slimmable."""
    found = False
    for index, entry in enumerate(layers):
        value = entry.get("slimmable") if isinstance(entry, dict) else None
        if isinstance(value, dict):
            method = value.get("method", "")
            if method == layer_arrays.SLIMMABLE_METHOD:
                found = True
            elif method:
                raise ValueError(f"{where}: layers[{index}].slimmable method {method!r} is not "
                                 f"{layer_arrays.SLIMMABLE_METHOD!r}")
    return found


def wavenet_weight_count(config):
    """How many weights a WaveNet config needs (its condition network's own aside)."""
    specs = [layer_arrays.ArraySpec.from_json(entry, f"layers[{i}]") for i, entry in enumerate(config["layers"])]
    condition = None if config.get("condition_dsp") is None else _read(config["condition_dsp"], "condition_dsp").module
    return layer_arrays.WaveNet(specs, 0.0, post_head=_post_head(config.get("head"), specs[-1].head_size, "head"),
                                condition_dsp=condition, in_channels=config.get("in_channels", 1)).weight_count()


def _wavenet(config, weights, rate, where):
    layers = config.get("layers")
    if not isinstance(layers, list) or not layers:
        raise ValueError(f"{where}: \"layers\" must be a list of at least one layer array")
    head_scale = config.get("head_scale")
    if isinstance(head_scale, bool) or not isinstance(head_scale, (int, float)):
        raise ValueError(f"{where}: \"head_scale\" is not a number (its value is not used: the last weight is)")
    in_channels = _int(config, "in_channels", where, 1)
    slimmable = _slimmable_layers(layers, where)
    if not slimmable:
        layers = [{k: v for k, v in entry.items() if k != "slimmable"} if isinstance(entry, dict) else entry
                  for entry in layers]
    specs = [layer_arrays.ArraySpec.from_json(entry, f"{where}: layers[{i}]") for i, entry in enumerate(layers)]
    condition_json = config.get("condition_dsp")

    def condition():
        if condition_json is None:
            return None
        inner = _read(condition_json, f"{where}: condition_dsp")
        if inner.architecture == "SlimmableContainer" or isinstance(inner.module, layer_arrays.SlimmableWaveNet):
            raise ValueError(f"{where}: condition_dsp: a slimmable model is not played as a condition")
        if inner.sample_rate != rate:
            raise ValueError(f"{where}: condition_dsp's sample_rate {inner.sample_rate} is not the file's {rate}")
        if inner.module.in_channels != in_channels:
            raise ValueError(f"{where}: condition_dsp takes {inner.module.in_channels} channels, the input has "
                             f"{in_channels}")
        return inner.module

    post_head = _post_head(config.get("head"), specs[-1].head_size, where)
    if slimmable:
        if post_head is not None:
            raise ValueError(f"{where}: a slimmable WaveNet with a post-stack \"head\" is not played")
        layer_arrays.check_chain(specs, in_channels, None if condition_json is None else condition().out_channels)
        expected = layer_arrays.WaveNet(specs, 0.0, in_channels=in_channels,
                                        condition_dsp=condition()).weight_count()
        if weights.size != expected:
            raise ValueError(f"{where}: the config needs {expected} weights, the file has {weights.size}")
        return layer_arrays.SlimmableWaveNet(specs, weights, condition_factory=condition, in_channels=in_channels)
    net = layer_arrays.WaveNet(specs, weights[-1] if weights.size else 0.0, post_head=post_head,
                               condition_dsp=condition(), in_channels=in_channels)
    try:
        net.set_flat_weights(weights)
    except ValueError as error:
        raise ValueError(f"{where}: {error}") from None
    return net.double()


def _post_head(head, in_channels, where):
    if head is None:
        return None
    if not isinstance(head, dict):
        raise ValueError(f"{where}: \"head\" is neither null nor an object")
    if "in_channels" in head and head["in_channels"] is not None and _int(head, "in_channels", where) != in_channels:
        raise ValueError(f"{where}: head in_channels {head['in_channels']} is not the last array's head_size "
                         f"{in_channels}")
    kernels = head.get("kernel_sizes")
    if not isinstance(kernels, list) or not kernels:
        raise ValueError(f"{where}: head \"kernel_sizes\" must be a list of at least one kernel size")
    kernels = [_int({"k": k}, "k", f"{where}: head kernel_sizes") for k in kernels]
    if any(k < 1 for k in kernels):
        raise ValueError(f"{where}: head kernel sizes must be at least 1")
    channels, out_channels = _int(head, "channels", f"{where}: head"), _int(head, "out_channels", f"{where}: head")
    if channels < 1 or out_channels < 1:
        raise ValueError(f"{where}: head channels and out_channels must be at least 1")
    if "activation" not in head:
        raise ValueError(f"{where}: head lacks \"activation\"")
    activation = layer_arrays.Activation.from_json(head["activation"], f"{where}: head activation")
    widths = {in_channels} | ({channels} if len(kernels) > 1 else set())
    if any(not activation.channels_fit(w) for w in widths):
        raise ValueError(f"{where}: head activation: a PReLU needs one slope per channel of every convolution")
    return layer_arrays.PostHead(in_channels, channels, out_channels, kernels, activation)


def _lstm(config, weights, rate, where):
    net = nam_models.LSTM(_int(config, "num_layers", where), _int(config, "input_size", where),
                          _int(config, "hidden_size", where), _int(config, "in_channels", where, 1),
                          _int(config, "out_channels", where, 1), rate)
    if weights.size < net.weight_count():
        raise ValueError(f"{where}: the config needs {net.weight_count()} weights, the file has {weights.size}")
    net.set_flat_weights(weights)
    return net.double()


def _convnet(config, weights, rate, where):
    dilations = config.get("dilations")
    if not isinstance(dilations, list):
        raise ValueError(f"{where}: \"dilations\" is not a list")
    if "activation" not in config:
        raise ValueError(f"{where}: lacks \"activation\"")
    net = nam_models.ConvNet(_int(config, "channels", where), [_int({"d": d}, "d", f"{where}: dilations")
                                                               for d in dilations],
                             _bool(config, "batchnorm", where),
                             layer_arrays.Activation.from_json(config["activation"], f"{where}: activation"),
                             _int(config, "groups", where, 1), _int(config, "in_channels", where, 1),
                             _int(config, "out_channels", where, 1))
    try:
        net.set_flat_weights(weights)
    except ValueError as error:
        raise ValueError(f"{where}: {error}") from None
    return net.double()


def _linear(config, weights, rate, where):
    implementation = config.get("implementation", "auto")
    if not isinstance(implementation, str) or implementation.lower() not in LINEAR_IMPLEMENTATIONS:
        raise ValueError(f"{where}: implementation {implementation!r} is not one of auto, direct, fft")
    net = nam_models.Linear(_int(config, "receptive_field", where), _bool(config, "bias", where),
                            _int(config, "in_channels", where, 1), _int(config, "out_channels", where, 1))
    try:
        net.set_flat_weights(weights)
    except ValueError as error:
        raise ValueError(f"{where}: {error}") from None
    return net.double()


def _container(config, weights, rate, where):
    submodels = config.get("submodels")
    if not isinstance(submodels, list) or not submodels:
        raise ValueError(f"{where}: \"submodels\" must be a list of at least one submodel")
    read = []
    for index, entry in enumerate(submodels):
        inner_where = f"{where}: submodels[{index}]"
        if not isinstance(entry, dict) or "max_value" not in entry or "model" not in entry:
            raise ValueError(f"{inner_where}: needs \"max_value\" and \"model\"")
        limit = entry["max_value"]
        if isinstance(limit, bool) or not isinstance(limit, (int, float)) or not math.isfinite(limit):
            raise ValueError(f"{inner_where}: max_value is not a number")
        inner = _read(entry["model"], inner_where)
        if inner.sample_rate is not None and rate is not None and inner.sample_rate != rate:
            raise ValueError(f"{inner_where}: sample_rate {inner.sample_rate} is not the container's {rate}")
        if inner.module.in_channels != 1 or inner.module.out_channels != 1:
            raise ValueError(f"{inner_where}: a submodel takes one channel and gives one")
        read.append((float(limit), inner.module))
    return nam_models.SlimmableContainer(read)
