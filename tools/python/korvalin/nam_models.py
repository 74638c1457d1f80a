"""The .nam format's other architectures in PyTorch, as its library computes them: LSTM, ConvNet, Linear and
the SlimmableContainer of submodels. docs/nam-format.md states each one's config and weight order.

Every model here, like `layer_arrays.WaveNet`, has `in_channels`, `out_channels`, `settle_samples` (the
library's prewarm, in samples of silence) and `forward`, which takes [samples], [channels, samples] or
[batch, channels, samples] and gives the output in the same form, over the whole sequence from the state
the file gives (zero history, or an LSTM's initial state). `set_flat_weights` takes a file's "weights".
"""

import math

import numpy as np
import torch
import torch.nn.functional as F

from korvalin import layer_arrays


def _batched(forward):
    """Runs a [batch, channels, samples] forward on the other forms too."""

    def wrapped(self, x):
        rank = x.dim()
        y = forward(self, x.reshape((1,) * (3 - rank) + tuple(x.shape)))
        return y.reshape(y.shape[3 - rank:]) if rank < 3 else y

    return wrapped


def _taker(values):
    values = np.asarray(values, dtype=np.float64)
    at = [0]

    def take(count):
        if at[0] + count > values.size:
            raise ValueError(f"the config needs more than the file's {values.size} weights")
        part = values[at[0]:at[0] + count]
        at[0] += count
        return torch.from_numpy(part.copy())

    return take, lambda: values.size - at[0]


class LSTM(torch.nn.Module):
    """Layers of LSTM cells, then a 1x1 head with bias from the last layer's hidden state. Per layer the
    file holds W [4H, inputs + H] row by row (the gates i, f, g, o in that order, each acting on the layer's
    input and then its hidden state), b [4H], the initial hidden state h [H] and cell state c [H]. Per
    sample: gates = W [x; h] + b; c = sigmoid(f) c + sigmoid(i) tanh(g); h = sigmoid(o) tanh(c)."""

    def __init__(self, num_layers, input_size, hidden_size, in_channels=1, out_channels=1, sample_rate=None):
        super().__init__()
        if num_layers < 1 or hidden_size < 1 or input_size != in_channels or in_channels < 1 or out_channels < 1:
            raise ValueError("LSTM: num_layers and hidden_size at least 1, input_size the input's channels")
        self.in_channels, self.out_channels = in_channels, out_channels
        self.num_layers, self.input_size, self.hidden_size = num_layers, input_size, hidden_size
        self.sample_rate = sample_rate
        self.cells = torch.nn.LSTM(input_size, hidden_size, num_layers, batch_first=True)
        self.register_buffer("h0", torch.zeros(num_layers, hidden_size))
        self.register_buffer("c0", torch.zeros(num_layers, hidden_size))
        self.head = torch.nn.Conv1d(hidden_size, out_channels, 1)

    @property
    def settle_samples(self):
        """Half a second at the file's rate; one sample when the file states none."""
        samples = int(0.5 * self.sample_rate) if self.sample_rate is not None else -1
        return samples if samples > 0 else 1

    def weight_count(self):
        h = self.hidden_size
        cells = sum(4 * h * ((self.input_size if layer == 0 else h) + h) + 4 * h + 2 * h
                    for layer in range(self.num_layers))
        return cells + self.out_channels * (h + 1)

    def set_flat_weights(self, values, extra_allowed=True):
        """Takes a file's "weights"; like the library's release builds, ignores any after the head."""
        take, left = _taker(values)
        h = self.hidden_size
        with torch.no_grad():
            for layer in range(self.num_layers):
                inputs = self.input_size if layer == 0 else h
                w = take(4 * h * (inputs + h)).reshape(4 * h, inputs + h)
                getattr(self.cells, f"weight_ih_l{layer}").copy_(w[:, :inputs])
                getattr(self.cells, f"weight_hh_l{layer}").copy_(w[:, inputs:])
                getattr(self.cells, f"bias_ih_l{layer}").copy_(take(4 * h))
                getattr(self.cells, f"bias_hh_l{layer}").zero_()
                self.h0[layer].copy_(take(h))
                self.c0[layer].copy_(take(h))
            self.head.weight.copy_(take(self.out_channels * h).reshape(self.out_channels, h, 1))
            self.head.bias.copy_(take(self.out_channels))
        if left() and not extra_allowed:
            raise ValueError(f"the config needs {self.weight_count()} weights, the file has more")

    @_batched
    def forward(self, x):
        batch = x.shape[0]
        state = (self.h0[:, None].expand(-1, batch, -1).contiguous(),
                 self.c0[:, None].expand(-1, batch, -1).contiguous())
        hidden, _ = self.cells(x.transpose(1, 2), state)
        return self.head(hidden.transpose(1, 2))


class ConvNet(torch.nn.Module):
    """Blocks of a causal convolution of 2 taps at each dilation (with bias, or without it and followed by
    a batch norm), each followed by the activation, then a 1x1 head with bias. A batch norm's weights are
    its running mean, running variance, weight and bias (one per channel each) and its epsilon; it computes
    x * s + (bias - s * mean) with s = weight / sqrt(epsilon + variance)."""

    def __init__(self, channels, dilations, batchnorm, activation, groups=1, in_channels=1, out_channels=1):
        super().__init__()
        if not dilations or any(d < 1 for d in dilations) or channels < 1 or in_channels < 1 or out_channels < 1:
            raise ValueError("ConvNet: at least one dilation, each at least 1, and channels at least 1")
        if groups < 1 or in_channels % groups or channels % groups:
            raise ValueError(f"ConvNet: {groups} groups do not divide the {in_channels} inputs and {channels} channels")
        if not activation.channels_fit(channels):
            raise ValueError("ConvNet: a PReLU needs one slope per channel")
        self.in_channels, self.out_channels = in_channels, out_channels
        self.dilations, self.batchnorm, self.activation = list(dilations), batchnorm, activation
        self.convs = torch.nn.ModuleList(
            torch.nn.Conv1d(in_channels if i == 0 else channels, channels, 2, dilation=d, bias=not batchnorm,
                            groups=groups) for i, d in enumerate(dilations))
        if batchnorm:
            self.register_buffer("norms", torch.zeros(len(dilations), 5, channels))
        self.head = torch.nn.Conv1d(channels, out_channels, 1)

    @property
    def settle_samples(self):
        return 1 + sum(self.dilations)

    def set_flat_weights(self, values):
        take, left = _taker(values)
        with torch.no_grad():
            for index, conv in enumerate(self.convs):
                conv.weight.copy_(take(conv.weight.numel()).reshape(conv.weight.shape))
                if conv.bias is not None:
                    conv.bias.copy_(take(conv.bias.numel()))
                if self.batchnorm:
                    c = conv.out_channels
                    for row in range(4):
                        self.norms[index, row].copy_(take(c))
                    self.norms[index, 4].fill_(float(take(1)[0]))
            self.head.weight.copy_(take(self.head.weight.numel()).reshape(self.head.weight.shape))
            self.head.bias.copy_(take(self.head.bias.numel()))
        if left():
            raise ValueError(f"the config needs {np.size(values) - left()} weights, the file has {np.size(values)}")

    @_batched
    def forward(self, x):
        for index, conv in enumerate(self.convs):
            x = layer_arrays.LayerArray.causal(conv, x)
            if self.batchnorm:
                mean, variance, weight, bias, epsilon = self.norms[index].to(x.dtype)
                scale = weight / torch.sqrt(epsilon[0] + variance)
                x = x * scale[:, None] + (bias - scale * mean)[:, None]
            x = self.activation(x)
        return self.head(x)


class Linear(torch.nn.Module):
    """An impulse response: y[n] = bias + sum over k of h[k] x[n - k], the file's first weight h[0] on the
    current sample, its weight after the response the bias. Each of the first min(in, out) channels is
    convolved with the same response; further outputs are zero."""

    def __init__(self, receptive_field, bias, in_channels=1, out_channels=1):
        super().__init__()
        if receptive_field < 1 or in_channels < 1 or out_channels < 1:
            raise ValueError("Linear: receptive_field and the channel counts at least 1")
        self.in_channels, self.out_channels = in_channels, out_channels
        self.receptive_field, self.has_bias = receptive_field, bias
        self.register_buffer("response", torch.zeros(receptive_field))
        self.register_buffer("bias", torch.zeros(()))

    settle_samples = 0

    def weight_count(self):
        return self.receptive_field + (1 if self.has_bias else 0)

    def set_flat_weights(self, values):
        values = np.asarray(values, dtype=np.float64)
        if values.size != self.weight_count():
            raise ValueError(f"the config needs {self.weight_count()} weights, the file has {values.size}")
        with torch.no_grad():
            self.response.copy_(torch.from_numpy(values[:self.receptive_field].copy()))
            self.bias.fill_(float(values[self.receptive_field]) if self.has_bias else 0.0)

    @_batched
    def forward(self, x):
        played = min(self.in_channels, self.out_channels)
        kernel = torch.flip(self.response.to(x.dtype), [0])[None, None, :]
        channels = [F.conv1d(F.pad(x[:, c:c + 1], (self.receptive_field - 1, 0)), kernel) + self.bias.to(x.dtype)
                    for c in range(played)]
        channels += [torch.zeros_like(x[:, :1])] * (self.out_channels - played)
        return torch.cat(channels, dim=1)


class SlimmableContainer(torch.nn.Module):
    """Submodels, each with a "max_value": a size value v plays the first submodel with v < max_value, or
    the last one when none is; by default (`size` None) the last, full one."""

    def __init__(self, submodels):
        super().__init__()
        if not submodels:
            raise ValueError("SlimmableContainer: \"submodels\" is empty")
        limits = [m for m, _ in submodels]
        if any(b <= a for a, b in zip(limits, limits[1:])) or limits[-1] < 1.0:
            raise ValueError("SlimmableContainer: max_value must rise from submodel to submodel and the last "
                             "be at least 1")
        self.limits = limits
        self.submodels = torch.nn.ModuleList(model for _, model in submodels)
        self.in_channels = self.out_channels = 1
        self.index = len(limits) - 1

    def index_for(self, size):
        return next((i for i, limit in enumerate(self.limits) if size < limit), len(self.limits) - 1)

    def select(self, size):
        self.index = self.index_for(size)

    @property
    def active(self):
        return self.submodels[self.index]

    @property
    def settle_samples(self):
        return self.active.settle_samples

    def forward(self, x):
        return self.active(x)


def settled_run(model, signal, block=None):
    """The model's output for `signal` ([channels, samples] or [samples]) in float64 after the library's
    prewarm: settle_samples of silence, rounded up to whole blocks of `block` samples when given, as the
    library prewarms in blocks of its largest buffer. Returns (output, samples of silence)."""
    silence = model.settle_samples
    if block is not None and silence > 0:
        silence = int(math.ceil(silence / block)) * block
    x = np.asarray(signal, dtype=np.float64)
    x = x.reshape((1, -1)) if x.ndim == 1 else x
    padded = np.concatenate([np.zeros((x.shape[0], silence)), x], axis=1)
    wide = model.double()
    with torch.no_grad():
        y = wide(torch.from_numpy(padded)).numpy()
    return y[:, silence:], silence
