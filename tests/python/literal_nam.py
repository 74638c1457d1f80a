"""A literal reading of .nam files, sample by sample in double precision with the math module's functions,
straight from a file's config and flat weights as docs/nam-format.md states them: the oracle that the
PyTorch forms (tools/python/korvalin) are tested against. It shares no code with them.

`play(document, x, size=None)` gives the output vectors of a parsed .nam file for the mono signal x, from
the state the file gives (zero history; an LSTM's initial state), at a size value when one is given.
"""

import math

import numpy as np

FILM_PLACES = ["conv_pre_film", "conv_post_film", "input_mixin_pre_film", "input_mixin_post_film",
               "activation_pre_film", "activation_post_film", "layer1x1_post_film", "head1x1_post_film"]


def sigmoid(v):
    return 0.5 * (1.0 + math.tanh(0.5 * v))


def activate(spec, v, channel):
    name, p = (spec, {}) if isinstance(spec, str) else (spec["type"], spec)
    if name == "Tanh":
        return math.tanh(v)
    if name == "Fasttanh":
        a, b, c, d, e = 2.45550750702956, 0.893229853513558, 0.821226666969744, 2.44506634652299, 0.814642734961073
        return v * (a + a * abs(v) + (b + c * abs(v)) * v * v) / (d + (d + v * v) * abs(v + e * v * abs(v)))
    if name == "Hardtanh":
        return min(1.0, max(-1.0, v))
    if name == "ReLU":
        return v if v > 0 else 0.0
    if name == "LeakyReLU":
        return v if v > 0 else p.get("negative_slope", 0.01) * v
    if name == "PReLU":
        slope = p["negative_slopes"][channel] if "negative_slopes" in p else p.get("negative_slope", 0.01)
        return v if v > 0 else slope * v
    if name == "Sigmoid":
        return sigmoid(v)
    if name == "SiLU":
        return v * sigmoid(v)
    if name == "Hardswish":
        return v * min(6.0, max(0.0, v + 3.0)) / 6.0
    if name in ("LeakyHardtanh", "LeakyHardTanh"):
        low, high = p.get("min_val", -1.0), p.get("max_val", 1.0)
        if v < low:
            return (v - low) * p.get("min_slope", 0.01) + low
        if v > high:
            return (v - high) * p.get("max_slope", 0.01) + high
        return v
    if name == "Softsign":
        return v / (1.0 + abs(v))
    raise ValueError(name)


class Weights:
    def __init__(self, values):
        self.values = [float(np.float32(v)) for v in values]
        self.at = 0

    def take(self):
        value = self.values[self.at]
        self.at += 1
        return value

    def vector(self, n):
        return [self.take() for _ in range(n)]

    def matrix(self, rows, cols, taps=1, groups=1):
        """Dense [rows][cols][taps], zero outside the groups' blocks, read group by group, then output row,
        input column and tap."""
        m = [[[0.0] * taps for _ in range(cols)] for _ in range(rows)]
        rg, cg = rows // groups, cols // groups
        for g in range(groups):
            for o in range(rg):
                for i in range(cg):
                    for k in range(taps):
                        m[g * rg + o][g * cg + i][k] = self.take()
        return m

    def done(self):
        return self.at == len(self.values)


def product(m, v):
    return [sum(row[i][0] * v[i] for i in range(len(v))) for row in m]


def convolve(m, bias, history, dilation):
    """The causal convolution at the newest sample of history (one input vector per sample)."""
    n, taps = len(history) - 1, len(m[0][0])
    y = list(bias) if bias is not None else [0.0] * len(m)
    for k in range(taps):
        at = n - (taps - 1 - k) * dilation
        if at >= 0:
            for o, row in enumerate(m):
                y[o] += sum(row[i][k] * history[at][i] for i in range(len(row)))
    return y


def per_layer(entry, key, layers, default):
    value = entry.get(key, default)
    return list(value) if isinstance(value, list) else [value] * layers


def parse_array(entry, w):
    layers = len(entry["dilations"])
    c = entry["channels"]
    b = entry.get("bottleneck", c)
    kernels = entry["kernel_sizes"] if "kernel_sizes" in entry else [entry["kernel_size"]] * layers
    acts = per_layer(entry, "activation", layers, None)
    if "gating_mode" in entry:
        modes = per_layer(entry, "gating_mode", layers, None)
    else:
        modes = ["gated" if entry.get("gated", False) else "none"] * layers
    secondaries = per_layer(entry, "secondary_activation", layers, "Sigmoid")
    layer1x1 = entry.get("layer1x1", {"active": True, "groups": 1})
    head1x1 = entry.get("head1x1", {"active": False, "out_channels": c, "groups": 1})
    head = entry.get("head") or {"out_channels": entry["head_size"], "kernel_size": 1, "bias": entry["head_bias"]}
    films = {p: entry[p] for p in FILM_PLACES if isinstance(entry.get(p), dict) and entry[p].get("active", True)}
    cond = entry["condition_size"]
    h1 = head1x1["out_channels"] if head1x1["active"] else b
    array = {"channels": c, "bottleneck": b, "head_in": h1, "head_dilation": head.get("head_dilation", 1),
             "rechannel": w.matrix(c, entry["input_size"]), "layers": []}
    for l in range(layers):
        g = 1 if modes[l] == "none" else 2
        layer = {"mode": modes[l], "act": acts[l], "secondary": secondaries[l], "dilation": entry["dilations"][l],
                 "conv": w.matrix(g * b, c, kernels[l], entry.get("groups_input", 1)), "films": {}}
        layer["conv_b"] = w.vector(g * b)
        layer["mixin"] = w.matrix(g * b, cond, 1, entry.get("groups_input_mixin", 1))
        if layer1x1["active"]:
            layer["l1x1"] = (w.matrix(c, b, 1, layer1x1["groups"]), w.vector(c))
        if head1x1["active"]:
            layer["h1x1"] = (w.matrix(head1x1["out_channels"], b, 1, head1x1["groups"]),
                             w.vector(head1x1["out_channels"]))
        widths = {"conv_pre_film": c, "conv_post_film": g * b, "input_mixin_pre_film": cond,
                  "input_mixin_post_film": g * b, "activation_pre_film": g * b, "activation_post_film": b,
                  "layer1x1_post_film": c, "head1x1_post_film": head1x1["out_channels"]}
        for place in FILM_PLACES:
            if place in films:
                rows = (2 if films[place].get("shift", True) else 1) * widths[place]
                layer["films"][place] = (w.matrix(rows, cond, 1, films[place].get("groups", 1)), w.vector(rows),
                                         widths[place])
        array["layers"].append(layer)
    array["head"] = w.matrix(head["out_channels"], h1, head["kernel_size"])
    array["head_b"] = w.vector(head["out_channels"]) if head["bias"] else None
    return array


def film(layer, place, x, condition):
    if place not in layer["films"]:
        return x
    m, bias, width = layer["films"][place]
    ss = [u + v for u, v in zip(product(m, condition), bias)]
    shift = ss[width:] if len(ss) > width else [0.0] * width
    return [x[i] * ss[i] + shift[i] for i in range(width)]


def parse_wavenet(config, weights):
    w = Weights(weights)
    arrays = [parse_array(entry, w) for entry in config["layers"]]
    post = None
    if config.get("head") is not None:
        h = config["head"]
        kernels, width = h["kernel_sizes"], arrays[-1]["head"]
        widths = [len(arrays[-1]["head"])] + [h["channels"]] * (len(kernels) - 1) + [h["out_channels"]]
        post = {"act": h["activation"], "convs": [(w.matrix(widths[i + 1], widths[i], k), w.vector(widths[i + 1]))
                                                  for i, k in enumerate(kernels)]}
    head_scale = w.take()
    assert w.done(), "more weights than the config needs"
    return {"arrays": arrays, "post": post, "head_scale": head_scale}


def slim(net, channels):
    """The network cut to `channels` per array: every matrix's first rows and columns."""
    arrays, count = net["arrays"], len(net["arrays"])
    cut = lambda m, rows, cols: [[m[o][i][:] for i in range(cols)] for o in range(rows)]
    new = []
    for index, a in enumerate(arrays):
        c = channels[index]
        b = c if not any("l1x1" in layer for layer in a["layers"]) else max(1, a["bottleneck"] * c // a["channels"])
        inputs = len(a["rechannel"][0]) if index == 0 else channels[index - 1]
        head_out = len(a["head"]) if index == count - 1 else channels[index + 1]
        head_in = a["head_in"] if "h1x1" in a["layers"][0] else b
        s = {"channels": c, "bottleneck": b, "head_in": head_in, "head_dilation": a["head_dilation"],
             "rechannel": cut(a["rechannel"], c, inputs), "layers": []}
        for layer in a["layers"]:
            g = 1 if layer["mode"] == "none" else 2
            t = dict(layer, conv=cut(layer["conv"], g * b, c), conv_b=layer["conv_b"][:g * b],
                     mixin=cut(layer["mixin"], g * b, len(layer["mixin"][0])), films={})
            if "l1x1" in layer:
                t["l1x1"] = (cut(layer["l1x1"][0], c, b), layer["l1x1"][1][:c])
            if "h1x1" in layer:
                m = layer["h1x1"][0]
                t["h1x1"] = (cut(m, len(m), b), layer["h1x1"][1])
            widths = {"conv_pre_film": c, "conv_post_film": g * b, "input_mixin_post_film": g * b,
                      "activation_pre_film": g * b, "activation_post_film": b, "layer1x1_post_film": c}
            for place, (m, bias, width) in layer["films"].items():
                new_width = widths.get(place, width)
                rows = len(m) // width * new_width
                t["films"][place] = (cut(m, rows, len(m[0])), bias[:rows], new_width)
            s["layers"].append(t)
        s["head"] = cut(a["head"], head_out, head_in)
        s["head_b"] = None if a["head_b"] is None else a["head_b"][:head_out]
        new.append(s)
    return dict(net, arrays=new)


def run_wavenet(net, inputs, conditions):
    histories = [([[] for _ in a["layers"]], []) for a in net["arrays"]]
    post_histories = [[] for _ in (net["post"]["convs"] if net["post"] else [])]
    out = []
    for n, (v, cond) in enumerate(zip(inputs, conditions)):
        previous = None
        for a, (layer_histories, head_history) in zip(net["arrays"], histories):
            v = product(a["rechannel"], v)
            total = list(previous) if previous is not None else [0.0] * a["head_in"]
            b = a["bottleneck"]
            for layer, history in zip(a["layers"], layer_histories):
                history.append(film(layer, "conv_pre_film", v, cond))
                z = film(layer, "conv_post_film", convolve(layer["conv"], layer["conv_b"], history, layer["dilation"]),
                         cond)
                if layer["mixin"] and layer["mixin"][0]:
                    m = film(layer, "input_mixin_post_film",
                             product(layer["mixin"], film(layer, "input_mixin_pre_film", cond, cond)), cond)
                    z = [p + q for p, q in zip(z, m)]
                z = film(layer, "activation_pre_film", z, cond)
                if layer["mode"] == "none":
                    h = [activate(layer["act"], z[i], i) for i in range(len(z))]
                else:
                    top = [activate(layer["act"], z[i], i) for i in range(b)]
                    alpha = [activate(layer["secondary"], z[b + i], i) for i in range(b)]
                    if layer["mode"] == "gated":
                        h = [top[i] * alpha[i] for i in range(b)]
                    else:
                        h = [alpha[i] * top[i] + (1.0 - alpha[i]) * z[i] for i in range(b)]
                h = film(layer, "activation_post_film", h, cond)
                if "l1x1" in layer:
                    r = [p + q for p, q in zip(product(layer["l1x1"][0], h), layer["l1x1"][1])]
                    if layer["mode"] == "blended":
                        r = film(layer, "layer1x1_post_film", r, cond)
                    v = [p + q for p, q in zip(v, r)]
                if "h1x1" in layer:
                    h = film(layer, "head1x1_post_film",
                             [p + q for p, q in zip(product(layer["h1x1"][0], h), layer["h1x1"][1])], cond)
                total = [p + q for p, q in zip(total, h)]
            head_history.append(total)
            previous = convolve(a["head"], a["head_b"], head_history, a["head_dilation"])
        y = [net["head_scale"] * u for u in previous]
        if net["post"]:
            for (m, bias), history in zip(net["post"]["convs"], post_histories):
                history.append([activate(net["post"]["act"], u, i) for i, u in enumerate(y)])
                y = convolve(m, bias, history, 1)
        out.append(y)
    return out


def run_lstm(config, weights, inputs):
    w = Weights(weights)
    h_size, cells = config["hidden_size"], []
    for layer in range(config["num_layers"]):
        width = (config["input_size"] if layer == 0 else h_size) + h_size
        cells.append({"w": [w.vector(width) for _ in range(4 * h_size)], "b": w.vector(4 * h_size),
                      "h": w.vector(h_size), "c": w.vector(h_size)})
    out_channels = config.get("out_channels", 1)
    head = [w.vector(h_size) for _ in range(out_channels)]
    head_b = w.vector(out_channels)
    out = []
    for x in inputs:
        v = list(x)
        for cell in cells:
            xh = v + cell["h"]
            gates = [cell["b"][r] + sum(cell["w"][r][j] * xh[j] for j in range(len(xh))) for r in range(4 * h_size)]
            i, f, g, o = (gates[k * h_size:(k + 1) * h_size] for k in range(4))
            cell["c"] = [sigmoid(f[j]) * cell["c"][j] + sigmoid(i[j]) * math.tanh(g[j]) for j in range(h_size)]
            cell["h"] = [sigmoid(o[j]) * math.tanh(cell["c"][j]) for j in range(h_size)]
            v = cell["h"]
        out.append([head_b[o] + sum(head[o][j] * v[j] for j in range(h_size)) for o in range(out_channels)])
    return out


def run_convnet(config, weights, inputs):
    w = Weights(weights)
    channels, groups = config["channels"], config.get("groups", 1)
    blocks, width = [], config.get("in_channels", 1)
    for d in config["dilations"]:
        block = {"d": d, "w": w.matrix(channels, width, 2, groups), "history": []}
        block["b"] = None if config["batchnorm"] else w.vector(channels)
        if config["batchnorm"]:
            mean, var, weight, bias = (w.vector(channels) for _ in range(4))
            eps = w.take()
            block["bn"] = [(weight[c] / math.sqrt(eps + var[c]), bias[c], mean[c]) for c in range(channels)]
        blocks.append(block)
        width = channels
    out_channels = config.get("out_channels", 1)
    head = [w.vector(channels) for _ in range(out_channels)]
    head_b = w.vector(out_channels)
    assert w.done(), "more weights than the config needs"
    out = []
    for x in inputs:
        v = list(x)
        for block in blocks:
            block["history"].append(v)
            v = convolve(block["w"], block["b"], block["history"], block["d"])
            if "bn" in block:
                v = [(u - mean) * scale + bias for u, (scale, bias, mean) in zip(v, block["bn"])]
            v = [activate(config["activation"], u, c) for c, u in enumerate(v)]
        out.append([head_b[o] + sum(head[o][j] * v[j] for j in range(channels)) for o in range(out_channels)])
    return out


def run_linear(config, weights, inputs):
    w = Weights(weights)
    response = w.vector(config["receptive_field"])
    bias = w.take() if config["bias"] else 0.0
    out = []
    for n in range(len(inputs)):
        out.append([bias + sum(response[k] * inputs[n - k][0] for k in range(len(response)) if n - k >= 0)])
    return out


def play(document, x, size=None):
    """Output vectors of a parsed .nam file for the mono signal x (a list of floats)."""
    inputs = [[float(v)] for v in x]
    architecture, config, weights = document["architecture"], document["config"], document["weights"]
    if architecture == "SlimmableContainer":
        chosen = config["submodels"][-1]
        for entry in config["submodels"]:
            if size is not None and size < entry["max_value"]:
                chosen = entry
                break
        return play(chosen["model"], x)
    if architecture == "LSTM":
        return run_lstm(config, weights, inputs)
    if architecture == "ConvNet":
        return run_convnet(config, weights, inputs)
    if architecture == "Linear":
        return run_linear(config, weights, inputs)
    net = parse_wavenet(config, weights)
    if size is not None:
        channels = []
        for entry in config["layers"]:
            allowed = (entry.get("slimmable") or {}).get("kwargs", {}).get("allowed_channels")
            if isinstance(entry.get("slimmable"), dict) and allowed is None:
                allowed = list(range(1, entry["channels"] + 1))
            channels.append(entry["channels"] if allowed is None else
                            allowed[min(int(math.floor(size * len(allowed))), len(allowed) - 1)])
        net = slim(net, channels)
    conditions = inputs if config.get("condition_dsp") is None else play(config["condition_dsp"], x)
    return run_wavenet(net, inputs, conditions)
