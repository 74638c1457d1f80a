"""The layer-array WaveNet of `.nam` amp captures ("A1", file versions 0.5.x) in PyTorch, and its file form.

The network is a chain of layer arrays. An array turns its input into `channels` channels with a 1x1
convolution without bias (the rechannel), then runs one layer per dilation. A layer convolves its input
with a causal dilated convolution (channels to channels, twice as many when gated, with bias), adds a
1x1 convolution without bias of the network's own input (the input mixin), and activates the sum; when
gated, the first half's activation is multiplied by the sigmoid of the second half. The activated
channels go two ways: summed over the layers into the array's head, and through a 1x1 convolution with
bias added to the layer's input, which is the next layer's input. A 1x1 convolution of the head sum
(channels to head_size, with bias when "head_bias") is the array's head output. The next array takes
the previous array's last layer output as its input and starts its head sum from the previous array's
head output. The last array's head output times head_scale is the network's output.

The flat "weights" of a file come in that order, array by array: the rechannel, then per layer the
dilated convolution's weights and bias, the input mixin's weights, the 1x1's weights and bias, then the
head rechannel's weights (and bias); head_scale is the very last number, and the file's library takes
that value rather than the config's. A weight matrix runs output channel slowest, then input channel,
then tap: element (o*I + i)*K + k, which is the element order of a torch Conv1d weight [o, i, k]. Tap k
weighs x[n - (K-1-k)*dilation], so the last tap is the current sample; a Conv1d meets that with
(K-1)*dilation zeros of padding on the left.

The network is the general layer-array WaveNet of `layer_arrays` with every A2 feature left out (a
bottleneck of `channels`, no FiLM, no head 1x1, a head rechannel of one tap); `nam_file` reads every
version and architecture, this module the A1 form that the trainer writes. The module runs in float32 or,
after `.double()`, in float64, over whole sequences from zero history, and trains like any torch module;
its weights start from torch's defaults.
"""

import copy
import json
from dataclasses import asdict, dataclass

import numpy as np
import torch

from korvalin import layer_arrays

VERSION = "0.5.4"
ARCHITECTURE = "WaveNet"
LEAKY_SLOPE = 0.01  # the format's LeakyReLU, which its files do not parameterise

# The activations of A1 files, by the names they use.
ACTIVATIONS = {name: layer_arrays.Activation(name) for name in ("Tanh", "Hardtanh", "ReLU", "LeakyReLU", "Sigmoid")}

_ARRAY_KEYS = ("input_size", "condition_size", "head_size", "channels", "kernel_size", "dilations",
               "activation", "gated", "head_bias")


@dataclass
class LayerArrayConfig:
    """One entry of a file's "layers", field for field."""
    input_size: int
    condition_size: int
    head_size: int
    channels: int
    kernel_size: int
    dilations: list
    activation: str
    gated: bool
    head_bias: bool

    def to_json(self):
        return asdict(self)

    @classmethod
    def from_json(cls, entry):
        missing = [key for key in _ARRAY_KEYS if key not in entry]
        if missing:
            raise ValueError(f"layer array lacks {', '.join(missing)}")
        return cls(int(entry["input_size"]), int(entry["condition_size"]), int(entry["head_size"]),
                   int(entry["channels"]), int(entry["kernel_size"]), [int(d) for d in entry["dilations"]],
                   str(entry["activation"]), bool(entry["gated"]), bool(entry["head_bias"]))


def _standard_array(input_size, channels, head_size, head_bias):
    return LayerArrayConfig(input_size, 1, head_size, channels, 3, [2 ** k for k in range(10)], "Tanh", False,
                            head_bias)


# The "standard" size of the format's trainer.
STANDARD = [_standard_array(1, 16, 8, False), _standard_array(16, 8, 1, True)]
STANDARD_HEAD_SCALE = 0.02


def _array_spec(config):
    """The A1 array as the general layer array: one activation and one kernel size for every layer, gated
    with Sigmoid or not, a head rechannel of one tap."""
    if config.activation not in ACTIVATIONS:
        raise ValueError(f"activation {config.activation!r} is not one of {', '.join(ACTIVATIONS)}")
    if not config.dilations or min(config.dilations) < 1 or config.kernel_size < 1:
        raise ValueError("a layer array needs at least one dilation, all of them and the kernel size at least 1")
    layers = len(config.dilations)
    return layer_arrays.ArraySpec(
        input_size=config.input_size, condition_size=config.condition_size, channels=config.channels,
        kernel_sizes=[config.kernel_size] * layers, dilations=list(config.dilations),
        activations=[layer_arrays.Activation(config.activation)] * layers, head_size=config.head_size,
        head_bias=config.head_bias, gating_modes=["gated" if config.gated else "none"] * layers)


class LayerArray(layer_arrays.LayerArray):
    """One A1 array; `config` is its LayerArrayConfig."""

    def __init__(self, config):
        super().__init__(_array_spec(config))
        self.config = copy.deepcopy(config)


class NamWaveNet(layer_arrays.WaveNet):
    """The network of a .nam file. `forward` takes [samples], [channels, samples] or [batch, channels,
    samples] and gives the output in the same form (as many channels as the last array's head_size)."""

    def __init__(self, layers, head_scale):
        layers = [c if isinstance(c, LayerArrayConfig) else LayerArrayConfig.from_json(c) for c in layers]
        if not layers:
            raise ValueError("a WaveNet needs at least one layer array")
        for index, (previous, following) in enumerate(zip(layers, layers[1:]), start=1):
            if following.input_size != previous.channels or following.channels != previous.head_size:
                raise ValueError(f"layer array {index} takes {following.input_size} inputs and sums a head of "
                                 f"{following.channels} channels, but the array before it gives "
                                 f"{previous.channels} and a head of {previous.head_size}")
        # The input mixins see the network's input itself.
        if any(c.condition_size != layers[0].input_size for c in layers):
            raise ValueError("every layer array's condition_size must be the first array's input_size")
        super().__init__(layers, head_scale)

    @staticmethod
    def _spec_of(config, where):
        return _array_spec(config)

    def _array(self, config):
        return LayerArray(config)

    @property
    def layers(self):
        return [copy.deepcopy(a.config) for a in self.arrays]

    def _file_modules(self):
        return self.file_modules()


def float32_number(value):
    """The value rounded to float32, as the float that json writes as the shortest decimal reading back
    as that float32."""
    single = np.float32(value)
    number = float(str(single))
    if np.float32(number) != single:
        raise AssertionError(f"{number!r} does not read back as the float32 {single!r}")
    return number


def standard():
    """A network of the trainer's standard size, with torch's default initial weights."""
    return NamWaveNet(STANDARD, STANDARD_HEAD_SCALE)


def nam_text(net, sample_rate=48000, metadata=None):
    """The network as a .nam file of version 0.5.4, one line of ASCII. Weights are written as the
    shortest decimals that read back as the same float32, which is what the format stores."""
    weights = [float32_number(w) for w in net.flat_weights()]
    model = {
        "version": VERSION,
        "metadata": metadata or {},
        "architecture": ARCHITECTURE,
        "config": {"layers": [c.to_json() for c in net.layers], "head": None, "head_scale": weights[-1]},
        "weights": weights,
    }
    if sample_rate is not None:
        model["sample_rate"] = sample_rate
    return json.dumps(model, ensure_ascii=True)


def read_nam(text):
    """The network of a .nam file of version 0.5.x, head_scale taken from the last weight; gives
    (network, "sample_rate" or None, "metadata" or {})."""
    model = json.loads(text) if isinstance(text, str) else text
    version = str(model.get("version", ""))
    if not version.startswith("0.5."):
        raise ValueError(f"version {version!r} is not 0.5.x")
    if model.get("architecture") != ARCHITECTURE:
        raise ValueError(f"architecture {model.get('architecture')!r} is not {ARCHITECTURE}")
    config = model["config"]
    if config.get("head") is not None:
        raise ValueError("a head that is not null is not part of this form")
    net = NamWaveNet(config["layers"], config["head_scale"])
    net.set_flat_weights([np.float32(w) for w in model["weights"]])
    return net, model.get("sample_rate"), model.get("metadata") or {}


def run(net, signal, dtype=np.float64):
    """Runs a signal ([samples] or [channels, samples]) through the network as one sequence from zero
    history, in double precision by default; gives the output as that dtype, in the same form."""
    wide = copy.deepcopy(net).to(torch.float64 if dtype == np.float64 else torch.float32)
    with torch.no_grad():
        return wide(torch.from_numpy(np.ascontiguousarray(signal, dtype=dtype))).numpy()
