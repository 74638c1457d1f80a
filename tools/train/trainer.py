"""Trains the plug-in's network on (input, target) recordings and exports it as a model file.

The network has the built-in models' shape: gated, 10 residual channels, filter width 3, dilations
1 ... 512. The loss is the error-to-signal ratio of the pre-emphasised signals plus a DC term.
"""

import copy
import math
import os
import pathlib
import sys
import time

import numpy as np
import torch

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "torch-reference"))
import korvalin_net  # noqa: E402

ACTIVATION = "gated"
RESIDUAL_CHANNELS = 10
FILTER_WIDTH = 3
DILATIONS = [2 ** k for k in range(10)]
PRE_EMPHASIS = 0.85  # the high-pass 1 - 0.85 z^-1 weighs the treble, where the ear is keenest
LEARNING_RATE = 4e-3
RESUME_RATE = 1e-3  # a trained model is near its minimum; the full rate would throw it out first

# The panel's defaults: gain 10 dB before the network, master -12 dB after it.
DEFAULT_GAIN = 10 ** (10 / 20)
DEFAULT_MASTER = 10 ** (-12 / 20)


def output_level(level_adjust):
    """What the plug-in multiplies the network's output by at its default knobs."""
    return DEFAULT_MASTER * (level_adjust if level_adjust != 0.0 else 1.0)


def staged(di, amp, level_adjust, input_gain=1.0):
    """What the network must see and give for the plug-in, at its default knobs, to turn `di` into
    `amp`: the DI after the gain knob, the recording before master and the model's level factor.
    `input_gain` is how much hotter than `di` the amplifier was driven for this recording."""
    return (np.asarray(di) * input_gain * DEFAULT_GAIN).astype(np.float32), \
        (np.asarray(amp) / output_level(level_adjust)).astype(np.float32)


def threads():
    """All cores but two, so that the machine stays usable while it trains."""
    return max(1, (os.cpu_count() or 1) - 2)


class TrainableWaveNet(korvalin_net.WaveNet):
    """The plug-in's network with torch's own sigmoid in the gate. It computes the same values, but
    its gradient stays finite where 1 / (exp(-x) + 1) would divide infinity by infinity."""

    activations = {**korvalin_net.ACTIVATIONS,
                   ACTIVATION: lambda z: torch.sigmoid(z[..., z.shape[-2] // 2:, :]) * torch.tanh(
                       z[..., :z.shape[-2] // 2, :])}


def new_network(seed):
    torch.manual_seed(seed)
    net = TrainableWaveNet(ACTIVATION, 1, 1, RESIDUAL_CHANNELS, FILTER_WIDTH, DILATIONS)
    for module in net.modules():
        if isinstance(module, torch.nn.Conv1d):
            module.reset_parameters()
            torch.nn.init.zeros_(module.bias)
    return net


def pre_emphasis(x, coefficient):
    return x[..., 1:] - coefficient * x[..., :-1]


def loss_of(output, target, coefficient=PRE_EMPHASIS):
    """Error-to-signal ratio of the pre-emphasised signals plus the DC error, over the whole batch."""
    error = pre_emphasis(target, coefficient) - pre_emphasis(output, coefficient)
    esr = error.pow(2).sum() / (pre_emphasis(target, coefficient).pow(2).sum() + 1e-10)
    dc = (target - output).mean().pow(2) / (target.pow(2).mean() + 1e-10)
    return esr + dc


def esr(output, target):
    """Error-to-signal ratio of plain signals."""
    output, target = np.asarray(output, np.float64), np.asarray(target, np.float64)
    return float(np.sum((target - output) ** 2) / max(np.sum(target ** 2), 1e-30))


def _mean(values):
    return float(np.mean(values)) if values else math.nan


def rms(signals):
    total = sum(float(np.sum(np.square(s, dtype=np.float64))) for s in signals)
    return math.sqrt(total / max(1, sum(len(s) for s in signals)))


class Progress:
    """One line that redraws itself on a terminal; a line per update elsewhere."""

    def __init__(self, stream=sys.stderr):
        self.stream = stream
        self.terminal = stream.isatty()

    def show(self, fraction, text):
        bar = "#" * int(30 * fraction)
        line = f"[{bar:<30}] {100 * fraction:3.0f}% {text}"
        if self.terminal:
            self.stream.write("\r" + line + "\033[K")
        else:
            self.stream.write(line + "\n")
        self.stream.flush()

    def done(self):
        if self.terminal:
            self.stream.write("\n")
            self.stream.flush()


class Trainer:
    """Trains on segments cut from the training recordings; each segment brings the receptive field's
    worth of history before it, so the loss only counts samples that saw a full history."""

    def __init__(self, training, validation, seed=1, segment=4096, batch=8, rate=None, start_from=None,
                 pre_emphasis=PRE_EMPHASIS):
        """`start_from` is the text of a model file of this shape to go on training from; the rate is
        then lower unless one is given. A smaller `pre_emphasis` weighs the bass more in the loss."""
        self.net = new_network(seed)
        self.context = self.net.receptive_field - 1
        self.input_scale = rms([x for x, _ in training]) or 1.0
        self.target_scale = rms([y for _, y in training]) or 1.0
        if start_from is not None:
            self._take_weights(start_from)
        self.segment, self.batch, self.pre_emphasis = segment, batch, pre_emphasis
        self.windows_in, self.windows_out = self._windows(training)
        self.validation = [(self._normalised_input(x), y / self.target_scale) for x, y in validation]
        self.generator = torch.Generator().manual_seed(seed)
        if rate is None:
            rate = LEARNING_RATE if start_from is None else RESUME_RATE
        self.optimiser = torch.optim.Adam(self.net.parameters(), lr=rate)
        self.history = []  # (epoch, training loss, validation ESR)
        self.skipped = 0
        # What training starts from counts too, so going on from a model never ends worse than it began.
        self.best = (self.validation_esr() if self.validation else math.inf, copy.deepcopy(self.net.state_dict()))

    def _take_weights(self, text):
        """The weights of a model file, with this material's normalisation taken out of its first and
        last layer again."""
        model, _ = korvalin_net.model_from_json(text)
        shape = (model.activation, model.residual_channels, model.filter_width, model.dilations)
        if shape != (ACTIVATION, RESIDUAL_CHANNELS, FILTER_WIDTH, DILATIONS) or (
                model.input_channels, model.output_channels) != (1, 1):
            raise ValueError("the model to start from has another shape than the one this trainer trains")
        self.net.load_state_dict(model.state_dict())
        with torch.no_grad():
            self.net.input_layer.weight *= self.input_scale
            self.net.output_layer.weight /= self.target_scale
            self.net.output_layer.bias /= self.target_scale

    def _normalised_input(self, x):
        return np.asarray(x, np.float32) / np.float32(self.input_scale)

    def _windows(self, recordings):
        inputs, targets = [], []
        for x, y in recordings:
            x = np.concatenate((np.zeros(self.context, np.float32), self._normalised_input(x)))
            y = np.asarray(y, np.float32) / np.float32(self.target_scale)
            for start in range(0, len(y) - self.segment + 1, self.segment):
                inputs.append(x[start:start + self.context + self.segment])
                targets.append(y[start:start + self.segment])
        if not inputs:
            raise ValueError(f"the training material is shorter than one segment of {self.segment} samples")
        return torch.from_numpy(np.stack(inputs))[:, None], torch.from_numpy(np.stack(targets))[:, None]

    def steps_per_epoch(self):
        return max(1, len(self.windows_in) // self.batch)

    def step(self, indices):
        """One update; a batch whose loss or gradient is not finite changes nothing, since one such
        step would turn every weight into NaN."""
        self.optimiser.zero_grad()
        output = self.net(self.windows_in[indices])[..., self.context:]
        loss = loss_of(output, self.windows_out[indices], self.pre_emphasis)
        loss.backward()
        norm = torch.nn.utils.clip_grad_norm_(self.net.parameters(), 1.0)
        if not (torch.isfinite(loss) and torch.isfinite(norm)):
            self.skipped += 1
            return None
        self.optimiser.step()
        return float(loss)

    def validation_esr(self):
        with torch.no_grad():
            errors = [esr(korvalin_net.run(self.net, x[None])[0], y) for x, y in self.validation]
        return float(np.mean(errors)) if errors else math.nan

    def train(self, epochs, max_steps=None, progress=None, minutes=None):
        """Runs the epochs (or stops after max_steps steps, at the first epoch's end after the given
        minutes, or at Ctrl-C), halving the rate whenever the validation error has not improved for
        three epochs, and keeps the weights of the best validation error."""
        scheduler = torch.optim.lr_scheduler.ReduceLROnPlateau(self.optimiser, factor=0.5, patience=3)
        per_epoch = self.steps_per_epoch()
        total = per_epoch * epochs if max_steps is None else min(max_steps, per_epoch * epochs)
        done, started = 0, time.monotonic()
        try:
            for epoch in range(1, epochs + 1):
                order = torch.randperm(len(self.windows_in), generator=self.generator)
                losses = []
                for k in range(min(per_epoch, total - done)):
                    loss = self.step(order[k * self.batch:(k + 1) * self.batch])
                    if loss is not None:
                        losses.append(loss)
                    done += 1
                    if progress:
                        progress.show(done / total, f"epoch {epoch}/{epochs} loss {_mean(losses):.4f} "
                                      f"{time.monotonic() - started:.0f} s")
                error = self.validation_esr()
                self.history.append((epoch, _mean(losses), error))
                if error < self.best[0] or not self.validation:
                    self.best = (error, copy.deepcopy(self.net.state_dict()))
                if progress:
                    progress.show(done / total, f"epoch {epoch}/{epochs} loss {_mean(losses):.4f} "
                                  f"validation ESR {100 * error:.2f}%")
                scheduler.step(error if self.validation else _mean(losses))
                if done == total or (minutes is not None and time.monotonic() - started > 60 * minutes):
                    break
        except KeyboardInterrupt:
            pass  # stopping early still leaves the best weights so far to write
        if progress:
            progress.done()
        self.net.load_state_dict(self.best[1])
        return self.best[0]

    def exported(self):
        """The trained network with the normalisation folded into its first and last layers, so it
        takes and gives the signals at their real levels."""
        net = copy.deepcopy(self.net)
        with torch.no_grad():
            net.input_layer.weight /= self.input_scale
            net.output_layer.weight *= self.target_scale
            net.output_layer.bias *= self.target_scale
        return net

    def model_text(self, level_adjust):
        return korvalin_net.model_to_json(self.exported(), level_adjust)
