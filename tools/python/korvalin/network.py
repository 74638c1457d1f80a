"""Korvalin's WaveNet-style network in PyTorch, and its model file format.

The network: a 1x1 input layer, a stack of residual layers (dilated causal convolution, activation, skip
copy of the activated channels, 1x1 output convolution added back onto the layer's input), and a 1x1
output layer over the skip channels of all residual layers, concatenated in layer order. It is a special
case of the layer arrays of `layer_arrays` (one array whose rechannel is the input layer, with a bias, and
whose head over the concatenated skips is the output layer), computed by that module's layers with this
format's own activations. Everything is float32 and runs over one whole sequence from zero history.
"""

import json

import numpy as np
import torch

from korvalin import layer_arrays


def _sigmoid(x):
    return 1.0 / (torch.exp(-x) + 1.0)


def _softsign(x):
    return x / (torch.abs(x) + 1.0)


def _relu(x):
    # Keeps -0.0 and NaN as they are; only values below zero become +0.
    return torch.where(x < 0, torch.zeros_like(x), x)


def _gated(z):
    half = z.shape[-2] // 2
    return _sigmoid(z[..., half:2 * half, :]) * torch.tanh(z[..., :half, :])


def _softgated(z):
    half = z.shape[-2] // 2
    return _softsign(z[..., :half, :]) * _softsign(z[..., half:2 * half, :])


ACTIVATIONS = {
    "tanh": torch.tanh,
    "sigmoid": _sigmoid,
    "relu": _relu,
    "softsign": _softsign,
    "linear": lambda x: x,
    "gated": _gated,
    "softgated": _softgated,
}

GATED_ACTIVATIONS = ("gated", "softgated")


class WaveNet(layer_arrays.LayerArray):
    """The network of one model file; `forward` takes [channels, samples] or [batch, channels, samples]."""

    activations = ACTIVATIONS
    MODULE_NAMES = {"rechannel": "input_layer", "layer1x1s": "outs", "head_rechannel": "output_layer"}

    def __init__(self, activation, input_channels, output_channels, residual_channels, filter_width,
                 dilations):
        if activation not in ACTIVATIONS:
            raise ValueError("Received unkown activation name.")
        if not dilations or any(d < 1 for d in dilations) or filter_width < 1:
            raise ValueError("needs at least one dilation, all of them and the filter width at least 1")
        layers = len(dilations)
        gating = "gated" if activation in GATED_ACTIVATIONS else "none"
        # The shape alone: this format's activations act on the whole convolution output (activate).
        spec = layer_arrays.ArraySpec(
            input_size=input_channels, condition_size=0, channels=residual_channels,
            kernel_sizes=[filter_width] * layers, dilations=list(dilations),
            activations=[layer_arrays.Activation("Tanh")] * layers, head_size=output_channels, head_bias=True,
            gating_modes=[gating] * layers)
        super().__init__(spec, rechannel_bias=True, concatenated_head=True)
        self.activation = activation
        self.input_channels = input_channels
        self.output_channels = output_channels
        self.residual_channels = residual_channels
        self.filter_width = filter_width
        self.dilations = list(dilations)
        for p in self.parameters():
            torch.nn.init.zeros_(p)

    @property
    def receptive_field(self):
        return 1 + sum((self.filter_width - 1) * d for d in self.dilations)

    def residual_layers(self):
        return zip(self.convs, self.outs)

    def activate(self, layer, z):
        return self.activations[self.activation](z)

    def forward(self, x, return_skips=False):
        squeeze = x.dim() == 2
        if squeeze:
            x = x.unsqueeze(0)
        x, skips = self.layers_of(x, None)
        y = self.head_of(skips, None)
        if squeeze:
            y = y.squeeze(0)
            skips = [s.squeeze(0) for s in skips]
        return (y, skips) if return_skips else y


# The file's "W" runs tap t slowest (oldest tap first), then input channel i, then output channel o:
# element (t*I + i)*O + o. A Conv1d weight is [o, i, t] with tap t weighing x[n - (F-1-t)*dilation]
# under causal padding, which is the file's tap order, so only the axes are permuted.
def kernel_to_flat(weight):
    return weight.detach().permute(2, 1, 0).reshape(-1)


def flat_to_kernel(values, out_channels, in_channels, taps):
    return torch.as_tensor(values, dtype=torch.float32).reshape(taps, in_channels,
                                                                out_channels).permute(2, 1, 0)


def _layer_arrays(net, layer_idx):
    """The main and the output convolution of the layer that an index selects."""
    count = len(net.dilations)
    if layer_idx < 0:
        return net.input_layer, None
    if layer_idx >= count:
        return net.output_layer, None
    return net.convs[layer_idx], net.outs[layer_idx]


_MAIN_NAMES = {"W": "weight", "W_conv": "weight", "b": "bias", "b_conv": "bias"}
_OUT_NAMES = {"W_out": "weight", "b_out": "bias"}


def set_variable(net, layer_idx, name, values):
    """Stores one "variables" entry the way the engine does: unknown names change nothing,
    surplus values are ignored. The input and output layers have no output convolution to run,
    so "W_out" and "b_out" addressed to them change nothing the network computes."""
    main, out = _layer_arrays(net, layer_idx)
    if name in _MAIN_NAMES:
        conv, field = main, _MAIN_NAMES[name]
    elif name in _OUT_NAMES and out is not None:
        conv, field = out, _OUT_NAMES[name]
    else:
        return
    values = np.asarray([np.float32(float(v)) for v in values], dtype=np.float32)
    with torch.no_grad():
        if field == "weight":
            o, i, t = conv.weight.shape
            if len(values) < o * i * t:
                raise ValueError(f"layer {layer_idx} {name}: {len(values)} values, needs {o * i * t}")
            conv.weight.copy_(flat_to_kernel(values[:o * i * t], o, i, t))
        else:
            o = conv.bias.shape[0]
            if len(values) < o:
                raise ValueError(f"layer {layer_idx} {name}: {len(values)} values, needs {o}")
            conv.bias.copy_(torch.from_numpy(values[:o].copy()))


def variables(net):
    """The "variables" entries of a network, in the order the model files use."""
    count = len(net.dilations)
    entries = [(-1, "W", kernel_to_flat(net.input_layer.weight)), (-1, "b", net.input_layer.bias)]
    for index, (conv, out) in enumerate(net.residual_layers()):
        entries += [(index, "W_conv", kernel_to_flat(conv.weight)), (index, "b_conv", conv.bias),
                    (index, "W_out", kernel_to_flat(out.weight)), (index, "b_out", out.bias)]
    entries += [(count, "W", kernel_to_flat(net.output_layer.weight)),
                (count, "b", net.output_layer.bias)]
    return [(i, n, v.detach().numpy().astype(np.float32)) for i, n, v in entries]


def weight_text(value):
    """The shortest decimal that reads back, through a double, as exactly this float32."""
    text = repr(float(np.float32(value)))
    if text == "-0.0":
        text = "0.0"
    if np.float32(float(text)) != np.float32(value):
        raise AssertionError(f"{text} does not read back as the float32 {value!r}")
    return text


def model_to_json(net, level_adjust, weights_as_strings=True):
    """One line of ASCII, keys in the order of the built-in model files, no trailing line break."""
    def data(values):
        texts = [weight_text(v) for v in values]
        return texts if weights_as_strings else [float(t) for t in texts]

    model = {
        "level_adjust": float(level_adjust),
        "activation": net.activation,
        "output_channels": net.output_channels,
        "input_channels": net.input_channels,
        "residual_channels": net.residual_channels,
        "filter_width": net.filter_width,
        "dilations": net.dilations,
        "variables": [{"layer_idx": i, "data": data(v), "name": n} for i, n, v in variables(net)],
    }
    # json writes a float with repr, the same text that weight_text checked.
    return json.dumps(model, ensure_ascii=True)


def _integer(value):
    return int(float(value))


def model_from_json(text):
    """Builds the network a model file describes; returns (network, level_adjust)."""
    model = json.loads(text)
    dilations = model.get("dilations", [])
    net = WaveNet(str(model.get("activation", "")), _integer(model.get("input_channels", 0)),
                  _integer(model.get("output_channels", 0)),
                  _integer(model.get("residual_channels", 0)),
                  _integer(model.get("filter_width", 0)),
                  [_integer(d) for d in dilations] if isinstance(dilations, list) else [])
    entries = model.get("variables", [])
    for entry in entries if isinstance(entries, list) else []:
        set_variable(net, _integer(entry.get("layer_idx", 0)), str(entry.get("name", "")),
                     entry.get("data", []))
    return net, float(np.float32(float(model.get("level_adjust", 0.0))))


def run(net, signal):
    """Runs a [channels, samples] float32 array through the network as one sequence."""
    with torch.no_grad():
        return net(torch.from_numpy(np.ascontiguousarray(signal, dtype=np.float32))).numpy()
