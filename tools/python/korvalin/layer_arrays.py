"""The layer-array WaveNet in PyTorch, in the general form of the .nam format's A2 generation (file versions
0.6.x and 0.7.x); the A1 captures (0.5.x, `nam_network`) and Korvalin's own network (`network`) are special
cases of it. docs/nam-format.md states the format; the names here are its names.

A network is a chain of layer arrays. An array rechannels its input (a 1x1 convolution without bias) to
`channels`, runs one layer per dilation, and sums what each layer gives its head. A layer:

    x' = FiLM(conv_pre_film, x)                              every FiLM is optional, see Film
    z  = FiLM(conv_post_film, dilated causal conv(x'))       channels -> g*bottleneck, with bias, grouped
    z += FiLM(input_mixin_post_film, mixin(FiLM(input_mixin_pre_film, c)))   the condition c, no bias
    z  = FiLM(activation_pre_film, z)
    h  = FiLM(activation_post_film, gate(z))                 g = 2 for "gated" and "blended", else 1
    r  = layer1x1(h) (FiLM(layer1x1_post_film, .) in "blended" layers only, as the library computes it)
    next layer's input = x + r, or x without a layer1x1
    head contribution  = FiLM(head1x1_post_film, head1x1(h)), or h without a head1x1

The array's head output is its head rechannel (a causal convolution of head_kernel_size taps at
head_dilation, with bias when "head bias") of the head sum, which starts from the previous array's head
output (zero for the first). The next array takes the last layer's output as its input. The last array's
head output times head_scale (the last flat weight), through the optional post-stack head, is the output.

Our own network is one array whose rechannel has a bias (its input layer), without input mixin, whose
head contributions are its output layer split by layer: the network computes that head as one 1x1 over the
layers' concatenated activations, the same sum. Everything runs over whole sequences from zero history, in
float32 or, after `.double()`, in float64, and trains like any torch module.

Flat weights: module by module in the file's order (see `LayerArray.file_modules`), each its weight then
its bias. A weight's element order is that of a torch Conv1d weight [out, in / groups, taps]: output
channel slowest, then the input channel within its group, then the tap, the last tap weighing the current
sample; for grouped convolutions that is group by group, which is the format's order.
"""

import copy
import math
from dataclasses import dataclass, field

import numpy as np
import torch
import torch.nn.functional as F

# The library's rational tanh ("Fasttanh"): x (a + a|x| + (b + c|x|) x^2) / (d + (d + x^2) |x + e x |x||).
FAST_TANH = (2.45550750702956, 0.893229853513558, 0.821226666969744, 2.44506634652299, 0.814642734961073)

ACTIVATION_NAMES = ("Tanh", "Hardtanh", "Fasttanh", "ReLU", "LeakyReLU", "PReLU", "Sigmoid", "SiLU", "Hardswish",
                    "LeakyHardtanh", "Softsign")
_ALIASES = {"LeakyHardTanh": "LeakyHardtanh"}
GATING_MODES = ("none", "gated", "blended")
FILM_PLACES = ("conv_pre_film", "conv_post_film", "input_mixin_pre_film", "input_mixin_post_film",
               "activation_pre_film", "activation_post_film", "layer1x1_post_film", "head1x1_post_film")
SLIMMABLE_METHOD = "slice_channels_uniform"


def fast_tanh(x):
    a, b, c, d, e = FAST_TANH
    ax, x2 = torch.abs(x), x * x
    return x * (a + a * ax + (b + c * ax) * x2) / (d + (d + x2) * torch.abs(x + e * x * ax))


@dataclass(frozen=True)
class Activation:
    """One activation as a file names it: a name, or an object with "type" and its parameters (LeakyReLU's
    "negative_slope"; PReLU's one "negative_slope" or per-channel "negative_slopes"; LeakyHardtanh's
    "min_val", "max_val", "min_slope", "max_slope"). Parameters are the file's numbers."""
    name: str
    negative_slope: float = None
    negative_slopes: tuple = None
    min_val: float = -1.0
    max_val: float = 1.0
    min_slope: float = 0.01
    max_slope: float = 0.01
    written_as_object: bool = False

    @classmethod
    def from_json(cls, value, where="activation"):
        if isinstance(value, str):
            name = _ALIASES.get(value, value)
            if name not in ACTIVATION_NAMES:
                raise ValueError(f"{where}: unknown activation {value!r}")
            return cls(name)
        if not isinstance(value, dict) or not isinstance(value.get("type"), str):
            raise ValueError(f"{where}: an activation is a name or an object with a \"type\", not {value!r}")
        name = _ALIASES.get(value["type"], value["type"])
        if name not in ACTIVATION_NAMES:
            raise ValueError(f"{where}: unknown activation {value['type']!r}")
        number = lambda key, default: float(value[key]) if key in value else default
        if name == "LeakyReLU":
            return cls(name, negative_slope=number("negative_slope", 0.01), written_as_object=True)
        if name == "PReLU":
            if "negative_slope" in value:
                return cls(name, negative_slope=float(value["negative_slope"]), written_as_object=True)
            if "negative_slopes" in value:
                return cls(name, negative_slopes=tuple(float(s) for s in value["negative_slopes"]),
                           written_as_object=True)
            return cls(name, negative_slope=0.01, written_as_object=True)
        if name == "LeakyHardtanh":
            return cls(name, min_val=number("min_val", -1.0), max_val=number("max_val", 1.0),
                       min_slope=number("min_slope", 0.01), max_slope=number("max_slope", 0.01),
                       written_as_object=True)
        return cls(name, written_as_object=True)

    def to_json(self):
        if self.name == "LeakyReLU" and self.written_as_object:
            return {"type": self.name, "negative_slope": 0.01 if self.negative_slope is None else self.negative_slope}
        if self.name == "PReLU":
            if self.negative_slopes is not None:
                return {"type": self.name, "negative_slopes": list(self.negative_slopes)}
            return {"type": self.name, "negative_slope": 0.01 if self.negative_slope is None else self.negative_slope}
        if self.name == "LeakyHardtanh":
            return {"type": self.name, "min_val": self.min_val, "max_val": self.max_val, "min_slope": self.min_slope,
                    "max_slope": self.max_slope}
        return {"type": self.name} if self.written_as_object else self.name

    def channels_fit(self, channels):
        """Whether the activation can run over `channels` channels: a PReLU with per-channel slopes needs
        one slope per channel."""
        return self.negative_slopes is None or len(self.negative_slopes) == channels

    def __call__(self, x):
        """x: [..., channels, samples]."""
        name = self.name
        if name == "Tanh":
            return torch.tanh(x)
        if name == "Fasttanh":
            return fast_tanh(x)
        if name == "Hardtanh":
            return torch.clamp(x, -1.0, 1.0)
        if name == "ReLU":
            return torch.where(x > 0, x, torch.zeros_like(x))
        if name in ("LeakyReLU", "PReLU"):
            if self.negative_slopes is not None:
                if len(self.negative_slopes) != x.shape[-2]:
                    raise ValueError(f"PReLU has {len(self.negative_slopes)} slopes for {x.shape[-2]} channels")
                slope = torch.tensor(self.negative_slopes, dtype=x.dtype)[:, None]
            else:
                slope = 0.01 if self.negative_slope is None else self.negative_slope
            return torch.where(x > 0, x, slope * x)
        if name == "Sigmoid":
            return torch.sigmoid(x)
        if name == "SiLU":
            return x * torch.sigmoid(x)
        if name == "Hardswish":
            return x * torch.clamp(x + 3.0, 0.0, 6.0) / 6.0
        if name == "Softsign":
            return x / (1.0 + torch.abs(x))
        if name == "LeakyHardtanh":
            low = (x - self.min_val) * self.min_slope + self.min_val
            high = (x - self.max_val) * self.max_slope + self.max_val
            return torch.where(x < self.min_val, low, torch.where(x > self.max_val, high, x))
        raise AssertionError(name)


SIGMOID = Activation("Sigmoid")


@dataclass(frozen=True)
class FilmSpec:
    shift: bool = True
    groups: int = 1


def _integer(value, where):
    if isinstance(value, bool) or not isinstance(value, (int, float)) or value != int(value):
        raise ValueError(f"{where}: {value!r} is not an integer")
    return int(value)


def _boolean(value, where):
    if not isinstance(value, bool):
        raise ValueError(f"{where}: {value!r} is not true or false")
    return value


def _required(entry, key, where):
    if key not in entry:
        raise ValueError(f"{where} lacks \"{key}\"")
    return entry[key]


@dataclass
class ArraySpec:
    """One entry of a WaveNet config's "layers", with every A2 feature; the lists have one entry per layer.
    `allowed_channels` is the slimmable array's list of widths (None: not slimmable)."""
    input_size: int
    condition_size: int
    channels: int
    kernel_sizes: list
    dilations: list
    activations: list
    head_size: int
    head_bias: bool
    bottleneck: int = None
    gating_modes: list = None
    secondary_activations: list = None
    head_kernel_size: int = 1
    head_dilation: int = 1
    groups_input: int = 1
    groups_input_mixin: int = 1
    layer1x1_active: bool = True
    layer1x1_groups: int = 1
    head1x1_active: bool = False
    head1x1_out_channels: int = None
    head1x1_groups: int = 1
    films: dict = field(default_factory=dict)
    allowed_channels: list = None

    def __post_init__(self):
        layers = len(self.dilations)
        if self.bottleneck is None:
            self.bottleneck = self.channels
        if self.gating_modes is None:
            self.gating_modes = ["none"] * layers
        if self.secondary_activations is None:
            self.secondary_activations = [SIGMOID if g != "none" else None for g in self.gating_modes]
        if self.head1x1_out_channels is None:
            self.head1x1_out_channels = self.channels
        self.check()

    @property
    def layer_count(self):
        return len(self.dilations)

    def conv_width(self, layer):
        """The dilated convolution's outputs: twice the bottleneck in a gated or blended layer."""
        return (1 if self.gating_modes[layer] == "none" else 2) * self.bottleneck

    @property
    def head_output_size(self):
        """What each layer adds to the head sum: the head 1x1's outputs, or the bottleneck."""
        return self.head1x1_out_channels if self.head1x1_active else self.bottleneck

    @property
    def receptive_field(self):
        """Samples of history the array reads beyond the current one."""
        return (sum((k - 1) * d for k, d in zip(self.kernel_sizes, self.dilations))
                + (self.head_kernel_size - 1) * self.head_dilation)

    def check(self):
        """Refuses, naming the field, what the library refuses or cannot compute."""
        layers = self.layer_count
        if layers < 1 or any(d < 1 for d in self.dilations):
            raise ValueError("dilations: needs at least one, each at least 1")
        for name in ("kernel_sizes", "activations", "gating_modes", "secondary_activations"):
            if len(getattr(self, name)) != layers:
                raise ValueError(f"{name} has {len(getattr(self, name))} entries for {layers} dilations")
        if any(k < 1 for k in self.kernel_sizes) or self.head_kernel_size < 1 or self.head_dilation < 1:
            raise ValueError("kernel sizes and the head's dilation must be at least 1")
        for name in ("input_size", "channels", "bottleneck", "head_size"):
            if getattr(self, name) < 1:
                raise ValueError(f"{name} must be at least 1")
        if self.condition_size < 0:
            raise ValueError("condition_size must not be negative")
        if any(g not in GATING_MODES for g in self.gating_modes):
            raise ValueError(f"gating_mode: one of {', '.join(GATING_MODES)}")
        if not self.layer1x1_active and self.bottleneck != self.channels:
            raise ValueError(f"bottleneck {self.bottleneck} differs from channels {self.channels} "
                             "without a layer1x1")
        if "layer1x1_post_film" in self.films and not self.layer1x1_active:
            raise ValueError("layer1x1_post_film needs an active layer1x1")
        if "head1x1_post_film" in self.films and not self.head1x1_active:
            raise ValueError("head1x1_post_film needs an active head1x1")
        _divides(self.groups_input, [self.channels] + [self.conv_width(l) for l in range(layers)], "groups_input")
        if self.condition_size > 0:
            _divides(self.groups_input_mixin, [self.condition_size] + [self.conv_width(l) for l in range(layers)],
                     "groups_input_mixin")
        if self.layer1x1_active:
            _divides(self.layer1x1_groups, [self.bottleneck, self.channels], "layer1x1.groups")
        if self.head1x1_active:
            _divides(self.head1x1_groups, [self.bottleneck, self.head1x1_out_channels], "head1x1.groups")
        for place, film in self.films.items():
            for width in self.film_widths(place):
                _divides(film.groups, [self.condition_size, (2 if film.shift else 1) * width], f"{place}.groups")
        for layer, (primary, secondary, mode) in enumerate(
                zip(self.activations, self.secondary_activations, self.gating_modes)):
            if not primary.channels_fit(self.bottleneck if mode != "none" else self.conv_width(layer)):
                raise ValueError(f"activation of layer {layer}: PReLU needs one slope per channel")
            if mode != "none" and (secondary is None or not secondary.channels_fit(self.bottleneck)):
                raise ValueError(f"secondary_activation of layer {layer}: missing, or PReLU without one slope "
                                 "per channel")
            for role, activation in (("activation", primary), ("secondary_activation", secondary)):
                if mode != "none" and activation.name == "PReLU" and activation.negative_slopes is None \
                        and self.bottleneck > 1:
                    raise ValueError(f"{role} of layer {layer}: a PReLU with one slope in a gated or blended "
                                     "layer, which the library reads past")
        if self.allowed_channels is not None:
            allowed = self.allowed_channels
            if not allowed or any(b <= a for a, b in zip(allowed, allowed[1:])) or allowed[-1] != self.channels \
                    or allowed[0] < 1:
                raise ValueError("slimmable allowed_channels: ascending, from at least 1, ending at channels")

    def film_widths(self, place):
        """The widths a FiLM at `place` modulates, per layer."""
        return sorted({{"conv_pre_film": self.channels, "conv_post_film": self.conv_width(l),
                        "input_mixin_pre_film": self.condition_size, "input_mixin_post_film": self.conv_width(l),
                        "activation_pre_film": self.conv_width(l), "activation_post_film": self.bottleneck,
                        "layer1x1_post_film": self.channels,
                        "head1x1_post_film": self.head1x1_out_channels}[place] for l in range(self.layer_count)})

    @classmethod
    def from_json(cls, entry, where="layers[0]"):
        """An entry of "layers" as the library reads it: legacy keys ("kernel_size", one "activation",
        "gated", "head_size" with "head_bias") or the A2 ones ("kernel_sizes", per-layer "activation",
        "gating_mode" with "secondary_activation", "head" object, "bottleneck", groups, "layer1x1",
        "head1x1", the FiLMs, "slimmable")."""
        if not isinstance(entry, dict):
            raise ValueError(f"{where} is not an object")
        dilations = _required(entry, "dilations", where)
        if not isinstance(dilations, list):
            raise ValueError(f"{where}.dilations is not a list")
        dilations = [_integer(d, f"{where}.dilations") for d in dilations]
        layers = len(dilations)
        channels = _integer(_required(entry, "channels", where), f"{where}.channels")
        if ("kernel_size" in entry) == ("kernel_sizes" in entry):
            raise ValueError(f"{where}: give exactly one of \"kernel_size\" and \"kernel_sizes\"")
        if "kernel_sizes" in entry:
            if not isinstance(entry["kernel_sizes"], list):
                raise ValueError(f"{where}.kernel_sizes is not a list")
            kernel_sizes = [_integer(k, f"{where}.kernel_sizes") for k in entry["kernel_sizes"]]
        else:
            kernel_sizes = [_integer(entry["kernel_size"], f"{where}.kernel_size")] * layers
        activation = _required(entry, "activation", where)
        if isinstance(activation, list):
            activations = [Activation.from_json(a, f"{where}.activation") for a in activation]
        else:
            activations = [Activation.from_json(activation, f"{where}.activation")] * layers
        gating_modes, secondaries = _gating(entry, layers, where)
        head = entry.get("head")
        if head is not None:
            if not isinstance(head, dict):
                raise ValueError(f"{where}.head must be an object")
            head_size = _integer(_required(head, "out_channels", f"{where}.head"), f"{where}.head.out_channels")
            head_kernel = _integer(_required(head, "kernel_size", f"{where}.head"), f"{where}.head.kernel_size")
            head_bias = _boolean(_required(head, "bias", f"{where}.head"), f"{where}.head.bias")
            head_dilation = _integer(head.get("head_dilation", 1), f"{where}.head.head_dilation")
        elif "head_size" in entry:
            head_size = _integer(entry["head_size"], f"{where}.head_size")
            head_kernel, head_dilation = 1, 1
            head_bias = _boolean(_required(entry, "head_bias", where), f"{where}.head_bias")
        else:
            raise ValueError(f"{where}: needs a \"head\" object or \"head_size\" and \"head_bias\"")
        layer1x1 = entry.get("layer1x1", {"active": True, "groups": 1})
        head1x1 = entry.get("head1x1", {"active": False, "out_channels": channels, "groups": 1})
        for name, value in (("layer1x1", layer1x1), ("head1x1", head1x1)):
            if not isinstance(value, dict):
                raise ValueError(f"{where}.{name} must be an object")
        films = {}
        for place in FILM_PLACES:
            value = entry.get(place, False)
            if value is False:
                continue
            if not isinstance(value, dict):
                raise ValueError(f"{where}.{place}: an object or false, not {value!r}")
            if _boolean(value.get("active", True), f"{where}.{place}.active"):
                films[place] = FilmSpec(_boolean(value.get("shift", True), f"{where}.{place}.shift"),
                                        _integer(value.get("groups", 1), f"{where}.{place}.groups"))
        return cls(
            input_size=_integer(_required(entry, "input_size", where), f"{where}.input_size"),
            condition_size=_integer(_required(entry, "condition_size", where), f"{where}.condition_size"),
            channels=channels, kernel_sizes=kernel_sizes, dilations=dilations, activations=activations,
            head_size=head_size, head_bias=head_bias,
            bottleneck=_integer(entry.get("bottleneck", channels), f"{where}.bottleneck"),
            gating_modes=gating_modes, secondary_activations=secondaries,
            head_kernel_size=head_kernel, head_dilation=head_dilation,
            groups_input=_integer(entry.get("groups_input", 1), f"{where}.groups_input"),
            groups_input_mixin=_integer(entry.get("groups_input_mixin", 1), f"{where}.groups_input_mixin"),
            layer1x1_active=_boolean(_required(layer1x1, "active", f"{where}.layer1x1"), f"{where}.layer1x1.active"),
            layer1x1_groups=_integer(_required(layer1x1, "groups", f"{where}.layer1x1"), f"{where}.layer1x1.groups"),
            head1x1_active=_boolean(_required(head1x1, "active", f"{where}.head1x1"), f"{where}.head1x1.active"),
            head1x1_out_channels=_integer(_required(head1x1, "out_channels", f"{where}.head1x1"),
                                          f"{where}.head1x1.out_channels"),
            head1x1_groups=_integer(_required(head1x1, "groups", f"{where}.head1x1"), f"{where}.head1x1.groups"),
            films=films, allowed_channels=_slimmable(entry, channels, where))

    def to_json(self):
        """The entry in the A2 form, every key written out."""
        entry = {"input_size": self.input_size, "condition_size": self.condition_size,
                 "head": {"out_channels": self.head_size, "kernel_size": self.head_kernel_size,
                          "bias": self.head_bias},
                 "channels": self.channels, "bottleneck": self.bottleneck, "kernel_sizes": list(self.kernel_sizes),
                 "dilations": list(self.dilations), "activation": [a.to_json() for a in self.activations],
                 "gating_mode": list(self.gating_modes),
                 "secondary_activation": [None if s is None or g == "none" else s.to_json()
                                          for s, g in zip(self.secondary_activations, self.gating_modes)],
                 "groups_input": self.groups_input, "groups_input_mixin": self.groups_input_mixin,
                 "layer1x1": {"active": self.layer1x1_active, "groups": self.layer1x1_groups},
                 "head1x1": {"active": self.head1x1_active, "out_channels": self.head1x1_out_channels,
                             "groups": self.head1x1_groups}}
        if self.head_dilation != 1:
            entry["head"]["head_dilation"] = self.head_dilation
        for place in FILM_PLACES:
            film = self.films.get(place)
            entry[place] = {"active": film is not None, "shift": True if film is None else film.shift,
                            "groups": 1 if film is None else film.groups}
        entry["slimmable"] = None if self.allowed_channels is None else {
            "method": SLIMMABLE_METHOD, "kwargs": {"allowed_channels": list(self.allowed_channels)}}
        return entry


def _divides(groups, widths, where):
    if groups < 1 or any(w % groups for w in widths):
        raise ValueError(f"{where}: {groups} groups do not divide {', '.join(str(w) for w in widths)}")


def _gating(entry, layers, where):
    """Per-layer gating modes and secondary activations, as the library reads "gating_mode",
    "secondary_activation" and the legacy "gated"; a gated or blended layer without a secondary
    activation takes Sigmoid."""
    secondary = entry.get("secondary_activation")
    has_secondary = "secondary_activation" in entry
    if "gating_mode" in entry:
        modes = entry["gating_mode"]
        if isinstance(modes, list):
            if len(modes) != layers:
                raise ValueError(f"{where}.gating_mode has {len(modes)} entries for {layers} dilations")
            if isinstance(secondary, list) and len(secondary) != layers:
                raise ValueError(f"{where}.secondary_activation has {len(secondary)} entries for {layers} "
                                 "dilations")
        else:
            modes = [modes] * layers
            if isinstance(secondary, list):
                if modes and modes[0] != "none":
                    raise ValueError(f"{where}.secondary_activation: one activation for one gating_mode")
                secondary = None
        if any(m not in GATING_MODES for m in modes):
            raise ValueError(f"{where}.gating_mode: one of {', '.join(GATING_MODES)}, not {modes!r}")
        secondaries = []
        for layer, mode in enumerate(modes):
            if mode == "none":
                secondaries.append(None)
            elif not has_secondary:
                secondaries.append(SIGMOID)
            else:
                value = secondary[layer] if isinstance(secondary, list) else secondary
                secondaries.append(Activation.from_json(value, f"{where}.secondary_activation"))
        return list(modes), secondaries
    if "gated" in entry:
        gated = _boolean(entry["gated"], f"{where}.gated")
        return ["gated" if gated else "none"] * layers, [SIGMOID if gated else None] * layers
    return ["none"] * layers, [None] * layers


def _slimmable(entry, channels, where):
    value = entry.get("slimmable")
    if not isinstance(value, dict):
        return None
    method = value.get("method", "")
    if method != SLIMMABLE_METHOD:
        raise ValueError(f"{where}.slimmable: method {method!r} is not {SLIMMABLE_METHOD!r}")
    kwargs = value.get("kwargs")
    if isinstance(kwargs, dict) and "allowed_channels" in kwargs:
        return [_integer(c, f"{where}.slimmable.kwargs.allowed_channels") for c in kwargs["allowed_channels"]]
    return list(range(1, channels + 1))


class Film(torch.nn.Module):
    """Feature-wise linear modulation of `width` channels by the condition: a 1x1 of the condition (with
    bias, grouped) gives `width` scales and, with a shift, `width` shifts below them; x * scale + shift."""

    def __init__(self, condition_size, width, spec):
        super().__init__()
        self.width, self.shift = width, spec.shift
        self.conv = torch.nn.Conv1d(condition_size, (2 if spec.shift else 1) * width, 1, groups=spec.groups)

    def forward(self, x, condition):
        scale_shift = self.conv(condition)
        y = x * scale_shift[:, :self.width]
        return y + scale_shift[:, self.width:] if self.shift else y


class LayerArray(torch.nn.Module):
    """One layer array. `forward(x, condition, head)` takes x [batch, input_size, samples], the condition
    [batch, condition_size, samples] and the previous array's head output (None for the first), and gives
    (the last layer's output, the head output).

    `rechannel_bias` gives the rechannel a bias, and `concatenated_head` makes the head rechannel one 1x1
    over the layers' activations side by side (its weights are the layers' head 1x1s in a row, its bias
    their summed biases); both only for our own network. A subclass may register the rechannel, the
    layer1x1s and the head rechannel under other names (`MODULE_NAMES`)."""

    MODULE_NAMES = {"rechannel": "rechannel", "layer1x1s": "layer1x1s", "head_rechannel": "head_rechannel"}

    def __init__(self, spec, rechannel_bias=False, concatenated_head=False):
        super().__init__()
        self.spec = copy.deepcopy(spec)
        self.concatenated_head = concatenated_head
        s, names = self.spec, self.MODULE_NAMES
        # The order of construction is that of torch's default initialisation, which trained sizes rely on.
        self.add_module(names["rechannel"], torch.nn.Conv1d(s.input_size, s.channels, 1, bias=rechannel_bias))
        self.convs = torch.nn.ModuleList(
            torch.nn.Conv1d(s.channels, s.conv_width(l), k, dilation=d, groups=s.groups_input)
            for l, (k, d) in enumerate(zip(s.kernel_sizes, s.dilations)))
        self.mixins = torch.nn.ModuleList(
            torch.nn.Conv1d(s.condition_size, s.conv_width(l), 1, bias=False, groups=s.groups_input_mixin)
            for l in range(s.layer_count)) if s.condition_size > 0 else None
        self.add_module(names["layer1x1s"], torch.nn.ModuleList(
            torch.nn.Conv1d(s.bottleneck, s.channels, 1, groups=s.layer1x1_groups)
            for _ in range(s.layer_count)) if s.layer1x1_active else None)
        self.head1x1s = torch.nn.ModuleList(
            torch.nn.Conv1d(s.bottleneck, s.head1x1_out_channels, 1, groups=s.head1x1_groups)
            for _ in range(s.layer_count)) if s.head1x1_active else None
        self.films = torch.nn.ModuleDict({place: torch.nn.ModuleList(
            Film(s.condition_size, self._film_width(place, l), s.films[place]) for l in range(s.layer_count))
            for place in FILM_PLACES if place in s.films}) if s.films else None
        head_inputs = s.layer_count * s.head_output_size if concatenated_head else s.head_output_size
        self.add_module(names["head_rechannel"], torch.nn.Conv1d(
            head_inputs, s.head_size, s.head_kernel_size, dilation=s.head_dilation, bias=s.head_bias))

    def _named(self, role):
        name = self.MODULE_NAMES[role]
        if name not in self._modules:
            raise AttributeError(name)
        return self._modules[name]

    @property
    def rechannel(self):
        return self._named("rechannel")

    @property
    def layer1x1s(self):
        return self._named("layer1x1s")

    @property
    def head_rechannel(self):
        return self._named("head_rechannel")

    def _film_width(self, place, layer):
        s = self.spec
        return {"conv_pre_film": s.channels, "conv_post_film": s.conv_width(layer),
                "input_mixin_pre_film": s.condition_size, "input_mixin_post_film": s.conv_width(layer),
                "activation_pre_film": s.conv_width(layer), "activation_post_film": s.bottleneck,
                "layer1x1_post_film": s.channels, "head1x1_post_film": s.head1x1_out_channels}[place]

    def file_modules(self):
        """Every module with weights, in the file's order."""
        yield self.rechannel
        for layer in range(self.spec.layer_count):
            yield self.convs[layer]
            if self.mixins is not None:
                yield self.mixins[layer]
            if self.layer1x1s is not None:
                yield self.layer1x1s[layer]
            if self.head1x1s is not None:
                yield self.head1x1s[layer]
            for place in FILM_PLACES:
                if self.films is not None and place in self.films:
                    yield self.films[place][layer].conv
        yield self.head_rechannel

    @staticmethod
    def causal(conv, x):
        """A convolution of x that reads no future: (taps - 1) * dilation zeros on the left, so tap k weighs
        x[n - (taps - 1 - k) * dilation]."""
        history = (conv.kernel_size[0] - 1) * conv.dilation[0]
        return conv(F.pad(x, (history, 0)) if history else x)

    def activate(self, layer, z):
        """The layer's activation of z: its activation alone, or gated (the activation of the top half times
        the secondary activation of the bottom half), or blended (alpha = the secondary of the bottom half;
        alpha times the activation of the top half plus 1 - alpha times the top half itself)."""
        s = self.spec
        mode, primary = s.gating_modes[layer], s.activations[layer]
        if mode == "none":
            return primary(z)
        b = s.bottleneck
        top, alpha = z[:, :b], s.secondary_activations[layer](z[:, b:])
        if mode == "gated":
            return primary(top) * alpha
        return alpha * primary(top) + (1.0 - alpha) * top

    def _film(self, place, layer, x, condition):
        if self.films is None or place not in self.films:
            return x
        return self.films[place][layer](x, condition)

    def layer(self, index, x, condition):
        """One layer: (its output to the next layer, its contribution to the head sum)."""
        z = self._film("conv_post_film", index, self.causal(self.convs[index],
                                                            self._film("conv_pre_film", index, x, condition)),
                       condition)
        if self.mixins is not None:
            mixed = self.mixins[index](self._film("input_mixin_pre_film", index, condition, condition))
            z = z + self._film("input_mixin_post_film", index, mixed, condition)
        z = self._film("activation_pre_film", index, z, condition)
        h = self._film("activation_post_film", index, self.activate(index, z), condition)
        if self.layer1x1s is not None:
            residual = self.layer1x1s[index](h)
            if self.spec.gating_modes[index] == "blended":
                residual = self._film("layer1x1_post_film", index, residual, condition)
            x = x + residual
        if self.head1x1s is not None:
            h = self._film("head1x1_post_film", index, self.head1x1s[index](h), condition)
        return x, h

    def layers_of(self, x, condition):
        """The rechannel and every layer: (the last layer's output, each layer's head contribution)."""
        x = self.rechannel(x)
        heads = []
        for index in range(self.spec.layer_count):
            x, h = self.layer(index, x, condition)
            heads.append(h)
        return x, heads

    def head_of(self, heads, previous):
        if self.concatenated_head:
            return self.head_rechannel(torch.cat(heads, dim=1))
        total = torch.zeros_like(heads[0]) if previous is None else previous
        for h in heads:
            total = total + h
        return self.causal(self.head_rechannel, total)

    def forward(self, x, condition, head=None):
        x, heads = self.layers_of(x, condition)
        return x, self.head_of(heads, head)


class PostHead(torch.nn.Module):
    """The optional "head" after the layer arrays: per kernel size, the activation and then a causal
    convolution with bias (dilation 1); `channels` wide between them, `out_channels` at the end."""

    def __init__(self, in_channels, channels, out_channels, kernel_sizes, activation):
        super().__init__()
        self.activation = activation
        widths = [in_channels] + [channels] * (len(kernel_sizes) - 1) + [out_channels]
        self.convs = torch.nn.ModuleList(
            torch.nn.Conv1d(widths[i], widths[i + 1], k) for i, k in enumerate(kernel_sizes))
        self.kernel_sizes = list(kernel_sizes)

    @property
    def receptive_field(self):
        return sum(k - 1 for k in self.kernel_sizes)

    def forward(self, x):
        for conv in self.convs:
            x = LayerArray.causal(conv, self.activation(x))
        return x


class WaveNet(torch.nn.Module):
    """The WaveNet of a .nam file: its layer arrays, head_scale, the optional post-stack head and the
    optional condition network (any module of `nam_models`, which maps the input to the condition that
    every array's mixins and FiLMs see; without one the condition is the input). `forward` takes
    [samples], [channels, samples] or [batch, channels, samples] and gives the output in the same form."""

    def __init__(self, arrays, head_scale, post_head=None, condition_dsp=None, in_channels=None):
        super().__init__()
        specs = [self._spec_of(a, f"layers[{i}]") for i, a in enumerate(arrays)]
        if not specs:
            raise ValueError("a WaveNet needs at least one layer array")
        self.in_channels = specs[0].input_size if in_channels is None else in_channels
        check_chain(specs, self.in_channels, None if condition_dsp is None else condition_dsp.out_channels)
        if post_head is not None and post_head.convs[0].in_channels != specs[-1].head_size:
            raise ValueError("head: its input is the last array's head_size")
        self.arrays = torch.nn.ModuleList(self._array(a) for a in arrays)
        self.register_buffer("head_scale", torch.tensor(float(head_scale), dtype=torch.float32))
        self.post_head = post_head
        self.condition_dsp = condition_dsp

    @staticmethod
    def _spec_of(array, where):
        """An entry of "arrays" as an ArraySpec (a subclass may take other forms)."""
        return array if isinstance(array, ArraySpec) else ArraySpec.from_json(array, where)

    def _array(self, array):
        return LayerArray(self._spec_of(array, ""))

    @property
    def specs(self):
        return [copy.deepcopy(a.spec) for a in self.arrays]

    @property
    def out_channels(self):
        return self.post_head.convs[-1].out_channels if self.post_head is not None else self.arrays[-1].spec.head_size

    @property
    def receptive_field(self):
        """How many samples, the current one included, the output depends on (the condition network's
        own memory aside)."""
        return (1 + sum(a.spec.receptive_field for a in self.arrays)
                + (self.post_head.receptive_field if self.post_head is not None else 0))

    @property
    def settle_samples(self):
        """The library's prewarm: the condition network's own, or 1 without one, plus every array's and the
        post-stack head's history."""
        first = self.condition_dsp.settle_samples if self.condition_dsp is not None else 1
        return first + self.receptive_field - 1

    def file_modules(self):
        for array in self.arrays:
            yield from array.file_modules()
        if self.post_head is not None:
            yield from self.post_head.convs

    def weight_count(self):
        return sum(p.numel() for m in self.file_modules() for p in (m.weight, m.bias) if p is not None) + 1

    def flat_weights(self):
        """The file's "weights": every weight in the format's order, head_scale last, as float64."""
        parts = []
        for m in self.file_modules():
            parts.append(m.weight.detach().reshape(-1))
            if m.bias is not None:
                parts.append(m.bias.detach())
        parts.append(self.head_scale.reshape(1))
        return torch.cat([p.double() for p in parts]).numpy()

    def set_flat_weights(self, values):
        """Takes a file's "weights", head_scale (the last one) included."""
        values = np.asarray(values, dtype=np.float64)
        if values.shape != (self.weight_count(),):
            raise ValueError(f"the config needs {self.weight_count()} weights, the file has {values.size}")
        at = 0
        with torch.no_grad():
            for m in self.file_modules():
                for p in (m.weight, m.bias):
                    if p is not None:
                        p.copy_(torch.from_numpy(values[at:at + p.numel()].copy()).reshape(p.shape))
                        at += p.numel()
            self.head_scale.fill_(float(values[at]))

    def forward(self, x):
        rank = x.dim()
        x = x.reshape((1,) * (3 - rank) + tuple(x.shape))
        condition = x if self.condition_dsp is None else self.condition_dsp(x)
        head = None
        for array in self.arrays:
            x, head = array(x, condition, head)
        y = self.head_scale * head
        if self.post_head is not None:
            y = self.post_head(y)
        return y.reshape(y.shape[3 - rank:]) if rank < 3 else y


def check_chain(specs, in_channels, condition_channels):
    """Refuses arrays that do not chain as the library computes them: the first takes the input, each next
    one the previous one's channels and its head output (its head sum's width), and every array's condition
    is the condition network's output (or the input)."""
    condition = in_channels if condition_channels is None else condition_channels
    if specs[0].input_size != in_channels:
        raise ValueError(f"layers[0].input_size {specs[0].input_size} is not the input's {in_channels} channels")
    for index, (previous, following) in enumerate(zip(specs, specs[1:]), start=1):
        if following.input_size != previous.channels or following.channels != previous.head_size \
                or following.head_output_size != previous.head_size:
            raise ValueError(f"layer array {index} takes {following.input_size} inputs and sums a head of "
                             f"{following.head_output_size} channels (channels {following.channels}), but the "
                             f"array before it gives {previous.channels} and a head of {previous.head_size}")
    for index, spec in enumerate(specs):
        if spec.condition_size != condition:
            raise ValueError(f"layers[{index}].condition_size {spec.condition_size} is not the condition's "
                             f"{condition} channels")


def slim_bottleneck(spec, channels):
    """A slimmed array's bottleneck: the channels without a layer1x1, else the bottleneck scaled down
    (integer division, at least 1)."""
    return channels if not spec.layer1x1_active else max(1, spec.bottleneck * channels // spec.channels)


def channels_at(size, allowed):
    """The width a size value in [0, 1] picks from an array's allowed widths: entry floor(size * count),
    at most the last."""
    return allowed[min(int(math.floor(size * len(allowed))), len(allowed) - 1)]


def slimmed(specs, weights, channels):
    """The arrays and flat weights of a slimmable WaveNet cut to `channels` per array, as the library cuts
    them: every weight matrix keeps its first output rows and its first input columns (the first array's
    input, the condition and the head 1x1's outputs keep their width), and everything else is as it was.
    A cut keeps the first rows even where they are not what the full model pairs (a gated convolution's
    gate rows, a FiLM's shift rows), exactly as the library does."""
    if [s.channels for s in specs] == list(channels):
        return copy.deepcopy(specs), np.asarray(weights, dtype=np.float64)
    source = iter(np.asarray(weights, dtype=np.float64))
    kept, new_specs = [], []

    def take(rows, cols, taps, bias, keep_rows, keep_cols):
        for o in range(rows):
            for i in range(cols):
                for _ in range(taps):
                    value = next(source)
                    if o < keep_rows and i < keep_cols:
                        kept.append(value)
        if bias:
            for o in range(rows):
                value = next(source)
                if o < keep_rows:
                    kept.append(value)

    for index, s in enumerate(specs):
        if s.head_kernel_size != 1:
            raise ValueError("slimmable: a head kernel_size other than 1 cannot be cut")
        if 1 != s.groups_input or 1 != s.groups_input_mixin or (s.layer1x1_active and s.layer1x1_groups != 1) \
                or (s.head1x1_active and s.head1x1_groups != 1):
            raise ValueError("slimmable: grouped convolutions cannot be cut")
        width, bottleneck = channels[index], slim_bottleneck(s, channels[index])
        inputs = s.input_size if index == 0 else channels[index - 1]
        head_size = channels[index + 1] if index + 1 < len(specs) else s.head_size
        head_in = s.head1x1_out_channels if s.head1x1_active else s.bottleneck
        slim_head_in = s.head1x1_out_channels if s.head1x1_active else bottleneck
        take(s.channels, s.input_size, 1, False, width, inputs)
        for layer, kernel in enumerate(s.kernel_sizes):
            gate = 1 if s.gating_modes[layer] == "none" else 2
            take(gate * s.bottleneck, s.channels, kernel, True, gate * bottleneck, width)
            take(gate * s.bottleneck, s.condition_size, 1, False, gate * bottleneck, s.condition_size)
            if s.layer1x1_active:
                take(s.channels, s.bottleneck, 1, True, width, bottleneck)
            if s.head1x1_active:
                take(s.head1x1_out_channels, s.bottleneck, 1, True, s.head1x1_out_channels, bottleneck)
            full = {"conv_pre_film": (s.channels, width), "conv_post_film": (gate * s.bottleneck, gate * bottleneck),
                    "input_mixin_pre_film": (s.condition_size, s.condition_size),
                    "input_mixin_post_film": (gate * s.bottleneck, gate * bottleneck),
                    "activation_pre_film": (gate * s.bottleneck, gate * bottleneck),
                    "activation_post_film": (s.bottleneck, bottleneck), "layer1x1_post_film": (s.channels, width),
                    "head1x1_post_film": (s.head1x1_out_channels, s.head1x1_out_channels)}
            for place in FILM_PLACES:
                if place in s.films:
                    factor = 2 if s.films[place].shift else 1
                    rows, keep = full[place]
                    take(factor * rows, s.condition_size, 1, True, factor * keep, s.condition_size)
        take(s.head_size, head_in, 1, s.head_bias, head_size, slim_head_in)
        new_specs.append(ArraySpec(**{**copy.deepcopy(vars(s)), "input_size": inputs, "channels": width,
                                      "bottleneck": bottleneck, "head_size": head_size,
                                      "allowed_channels": None}))
    kept.append(next(source))
    return new_specs, np.asarray(kept)


class SlimmableWaveNet(torch.nn.Module):
    """A WaveNet with slimmable arrays: `at(size)` is the WaveNet at the widths a size value in [0, 1]
    picks (arrays that are not slimmable keep theirs); by default, and in `forward`, the full one."""

    def __init__(self, specs, weights, condition_factory=None, in_channels=None):
        super().__init__()
        self.full_specs = copy.deepcopy(specs)
        self.full_weights = np.asarray(weights, dtype=np.float64)
        self.condition_factory = condition_factory
        self.in_channels = in_channels
        self.size = 1.0
        self.active = self.at(1.0)

    def channels(self, size):
        return [s.channels if s.allowed_channels is None else channels_at(size, s.allowed_channels)
                for s in self.full_specs]

    def at(self, size):
        specs, weights = slimmed(self.full_specs, self.full_weights, self.channels(size))
        condition = self.condition_factory() if self.condition_factory is not None else None
        net = WaveNet(specs, weights[-1], condition_dsp=condition, in_channels=self.in_channels)
        net.set_flat_weights(weights)
        return net.double()

    def select(self, size):
        self.size = size
        self.active = self.at(size)

    @property
    def settle_samples(self):
        return self.active.settle_samples

    @property
    def out_channels(self):
        return self.active.out_channels

    def forward(self, x):
        return self.active(x)
