"""Trains the plug-in's network on (input, target) recordings and exports it as a model file.

The network is gated with filter width 3; its size is one of SIZES, by default the built-in models'
shape (10 residual channels, dilations 1 ... 512). The loss is the error-to-signal ratio of the
pre-emphasised signals, a DC term, a multi-resolution log-spectral term, a treble term and, when
weighted, a bass term.
"""

import copy
import hashlib
import json
import math
import os
import sys
import time

import numpy as np
import torch

from korvalin import audiofile
from korvalin import network as korvalin_net

ACTIVATION = "gated"
FILTER_WIDTH = 3
_OCTAVES = [2 ** k for k in range(10)]
# name: (residual channels, dilations). "standard" is the built-in models' shape.
SIZES = {"standard": (10, _OCTAVES), "large": (16, _OCTAVES * 2)}
DEFAULT_SIZE = "standard"
PRE_EMPHASIS = 0.85  # the high-pass 1 - 0.85 z^-1 weighs the treble, where the ear is keenest
LEARNING_RATE = 4e-3
RESUME_RATE = 1e-3  # a trained model is near its minimum; the full rate would throw it out first
# The rate falls geometrically to this fraction of where it started over the planned run (its epochs, or
# its minutes where they end it first): a network learnt from random weights keeps improving as the rate
# falls, where a rate that stays up swings the validation error by points from one epoch to the next.
FALL_TO = 0.1
# A run stops once the best validation error has not been bettered for this many epochs in a row, and
# for this share of the run planned: while the rate is still high the error swings by points, and it
# goes on falling with the rate.
PATIENCE = 12
PATIENCE_SHARE = 0.25
# The spectral terms. The ESR alone does not see error 40 dB down, which is where fizz above a
# cabinet's roll-off lives; log magnitudes do. The second term is the error's energy above the treble
# edge, in nepers over the signal's, until it lies 70 dB down.
SPECTRAL_WEIGHT = 0.01
STFT_SIZES = (256, 1024, 2048)
SPECTRAL_FLOOR = 1e-5  # magnitudes below this, relative to unit-energy signals, count as silence
TREBLE_EDGE = 11000.0
TREBLE_FLOOR = 1e-7
# The bass term, off unless weighted: the error's energy below the bass edge over the signal's. The
# ESR does not see the sub-bass that a network's distortion rectifies out of a palm mute 30 to 40 dB
# down (an amplifier's cabinet leaves it 60 dB down or more); it takes a weight in the hundreds to
# count as much as the ESR.
BASS_WEIGHT = 0.0
BASS_EDGE = 40.0
SAMPLE_RATE = 44100
PIECE = 1 << 16  # samples run or summed at once outside training, so that memory stays bounded

# The panel's defaults: gain 10 dB before the network, master -12 dB after it.
DEFAULT_GAIN = 10 ** (10 / 20)
DEFAULT_MASTER = 10 ** (-12 / 20)


def output_level(level_adjust):
    """What the plug-in multiplies the network's output by at its default knobs."""
    return DEFAULT_MASTER * (level_adjust if level_adjust != 0.0 else 1.0)


def staged(di, amp, level_adjust, input_gain=1.0, overwrite=False):
    """What the network must see and give for the plug-in, at its default knobs, to turn `di` into
    `amp`: the DI after the gain knob, the recording before master and the model's level factor.
    `input_gain` is how much hotter than `di` the amplifier was driven for this recording. With
    `overwrite`, float32 arrays are scaled where they are, which saves a copy of a long recording."""
    if overwrite and di.dtype == amp.dtype == np.float32:
        di *= np.float32(input_gain * DEFAULT_GAIN)
        amp /= np.float32(output_level(level_adjust))
        return di, amp
    return (np.asarray(di) * input_gain * DEFAULT_GAIN).astype(np.float32), \
        (np.asarray(amp) / output_level(level_adjust)).astype(np.float32)


def cores():
    """The cores this process may run on."""
    try:
        return len(os.sched_getaffinity(0))
    except (AttributeError, OSError):
        return os.cpu_count() or 1


def threads():
    """All cores but two, so that the machine stays usable while it trains."""
    return max(1, cores() - 2)


class TrainableWaveNet(korvalin_net.WaveNet):
    """The plug-in's network, trained in a form whose answer to silence is silence in every layer.

    A model file's network is silent on silence when its residual stream is zero there: then every
    gate sees its bias alone, and the residual and output biases take back what those gates give. This
    form computes that: the input, residual and output biases stay zero, and each gate's output has
    its answer to silence taken away. The residual stream's constant offsets that it gives up are
    worth nothing, since each layer's own bias adds the same. Silence is also what a network's
    memories hold when it starts, so such a model plays no thump when it loads and no offset on
    silence. `exported` folds the form back into the biases of an ordinary network.

    The gate uses torch's own sigmoid: it computes the same values, but its gradient stays finite
    where 1 / (exp(-x) + 1) would divide infinity by infinity."""

    activations = {**korvalin_net.ACTIVATIONS,
                   ACTIVATION: lambda z: torch.sigmoid(z[..., z.shape[-2] // 2:, :]) * torch.tanh(
                       z[..., :z.shape[-2] // 2, :])}

    def __init__(self, *arguments):
        super().__init__(*arguments)
        for layer in [self.input_layer, self.output_layer, *self.outs]:
            layer.bias.requires_grad_(False)

    def silent_gates(self):
        """What each gate gives on silence: its activation of its bias alone."""
        activate = self.activations[self.activation]
        return [activate(conv.bias[None, :, None]) for conv in self.convs]

    def forward(self, x):
        if x.dim() == 2:
            return self.forward(x[None])[0]
        activate = self.activations[self.activation]
        x = self.input_layer(x)
        skips = []
        for (conv, out), silent in zip(self.residual_layers(), self.silent_gates()):
            h = activate(self.causal(conv, x)) - silent
            skips.append(h)
            x = x + out(h)
        return self.output_layer(torch.cat(skips, dim=1))

    def exported(self):
        """The same network as a plain one, the biases that take back the gates' answer to silence
        folded in."""
        net = korvalin_net.WaveNet(self.activation, self.input_channels, self.output_channels,
                                   self.residual_channels, self.filter_width, self.dilations)
        net.load_state_dict(self.state_dict())
        with torch.no_grad():
            silent = [g[0, :, 0] for g in self.silent_gates()]
            for out, g in zip(net.outs, silent):
                out.bias.copy_(-out.weight[:, :, 0] @ g)
            net.output_layer.bias.copy_(-net.output_layer.weight[:, :, 0] @ torch.cat(silent))
        return net

    def take(self, net):
        """Takes a plain network's weights into this form: the same output, less its offset on silence,
        for everything but the first receptive field after a start from empty memories."""
        self.load_state_dict(net.state_dict())
        activate = self.activations[self.activation]
        with torch.no_grad():
            stream = net.input_layer.bias.clone()  # the residual stream on silence
            for conv, out in zip(self.convs, net.outs):
                bias = conv.bias + conv.weight.sum(dim=2) @ stream
                conv.bias.copy_(bias)
                stream = stream + out.weight[:, :, 0] @ activate(bias[None, :, None])[0, :, 0] + out.bias
            for layer in [self.input_layer, self.output_layer, *self.outs]:
                layer.bias.zero_()


def new_network(seed, size=DEFAULT_SIZE):
    torch.manual_seed(seed)
    channels, dilations = SIZES[size]
    net = TrainableWaveNet(ACTIVATION, 1, 1, channels, FILTER_WIDTH, dilations)
    for module in net.modules():
        if isinstance(module, torch.nn.Conv1d):
            module.reset_parameters()
            torch.nn.init.zeros_(module.bias)
    return net


def pre_emphasis(x, coefficient):
    return x[..., 1:] - coefficient * x[..., :-1]


def spectral_distance(output, target):
    """Mean absolute difference of the log STFT magnitudes at several resolutions, in nepers, with
    magnitudes below SPECTRAL_FLOOR read as the floor."""
    total = 0.0
    for size in STFT_SIZES:
        window = torch.hann_window(size, device=output.device)
        spectra = [torch.stft(s.reshape(-1, s.shape[-1]), size, size // 4, window=window, return_complex=True).abs()
                   for s in (output, target)]
        floor = SPECTRAL_FLOOR * math.sqrt(size)
        total = total + (torch.log(spectra[0] + floor) - torch.log(spectra[1] + floor)).abs().mean()
    return total / len(STFT_SIZES)


def treble_excess(output, target, rate=SAMPLE_RATE):
    """How far, in nepers, the error's energy above TREBLE_EDGE lies above TREBLE_FLOOR of the
    target's energy; zero below it. `rate` is the signals'."""
    window = torch.hann_window(output.shape[-1], device=output.device)
    error = torch.fft.rfft((output - target) * window).abs().pow(2)
    edge = int(TREBLE_EDGE / rate * output.shape[-1])
    ratio = error[..., edge:].sum() / (torch.fft.rfft(target * window).abs().pow(2).sum() + 1e-10)
    return torch.relu(torch.log(ratio + 1e-30) - math.log(TREBLE_FLOOR))


def bass_error(output, target, rate=SAMPLE_RATE):
    """The error's energy below BASS_EDGE over the target's whole energy, read through a Hann window,
    whose main lobe lets in error up to two bins above the edge (54 Hz on segments of 4096 samples).
    Linear rather than in nepers, so that each batch weighs as much as the error it holds: the error
    there comes in a few loud segments, and a logarithm would make every batch count alike."""
    window = torch.hann_window(output.shape[-1], device=output.device)
    power = lambda x: torch.view_as_real(torch.fft.rfft(x * window)).pow(2).sum(-1)
    edge = max(1, math.ceil(BASS_EDGE / rate * output.shape[-1]))
    return power(output - target)[..., :edge].sum() / (power(target).sum() + 1e-10)


def loss_of(output, target, coefficient=PRE_EMPHASIS, spectral_weight=SPECTRAL_WEIGHT, bass_weight=BASS_WEIGHT,
            rate=SAMPLE_RATE, energies=None):
    """Error-to-signal ratio of the pre-emphasised signals plus the DC error, and the spectral distance
    and the treble excess, weighted, and the bass error, weighted apart; `rate` is the signals'. The
    errors are over the mean energies `energies` (of the pre-emphasised and of the plain target, over
    the material), or over the batch's own where none are given."""
    error = pre_emphasis(target, coefficient) - pre_emphasis(output, coefficient)
    if energies is None:
        energies = (pre_emphasis(target, coefficient).pow(2).mean(), target.pow(2).mean())
    esr = error.pow(2).mean() / (energies[0] + 1e-10)
    dc = (target - output).mean().pow(2) / (energies[1] + 1e-10)
    loss = esr + dc
    if spectral_weight:
        loss = loss + spectral_weight * (spectral_distance(output, target) + treble_excess(output, target, rate))
    if bass_weight:
        loss = loss + bass_weight * bass_error(output, target, rate)
    return loss


def _mean(values):
    return float(np.mean(values)) if values else math.nan


def _energy(x):
    """Sum of squares in float64, a piece at a time, so that a long recording needs no float64 copy."""
    return sum(float(np.sum(np.square(x[k:k + PIECE], dtype=np.float64))) for k in range(0, len(x), PIECE))


def rms(signals):
    total = sum(_energy(s) for s in signals)
    return math.sqrt(total / max(1, sum(len(s) for s in signals)))


def _history(x, start, end, context):
    """x[start - context:end] with zeros before x's start."""
    if start >= context:
        return x[start - context:end]
    return np.concatenate((np.zeros(context - start, x.dtype), x[:end]))


def play(net, x, ranges, scale=1.0, input_scale=1.0):
    """The network's output over each (start, end) range of x / input_scale, times scale, each with the
    receptive field's worth of x before it as history, run a piece at a time so that memory stays
    bounded."""
    context = net.receptive_field - 1
    outputs = []
    with torch.no_grad():
        for start, end in ranges:
            pieces = []
            for piece in range(start, end, PIECE):
                inputs = _history(x, piece, min(piece + PIECE, end), context) / np.float32(input_scale)
                played = net(torch.from_numpy(np.ascontiguousarray(inputs, np.float32))[None])
                pieces.append(played[0, context:].numpy())
            outputs.append(np.concatenate(pieces) * np.float32(scale) if pieces else np.zeros(0, np.float32))
    return outputs


def duration(seconds):
    seconds = max(0, int(round(seconds)))
    if seconds < 60:
        return f"{seconds} s"
    if seconds < 3600:
        return f"{seconds // 60} min {seconds % 60:02d} s"
    return f"{seconds // 3600} h {seconds // 60 % 60:02d} min"


class Progress:
    """On a terminal, one line that redraws itself at every step; elsewhere (a log, a pipe), one line
    per epoch."""

    def __init__(self, stream=sys.stderr):
        self.stream = stream
        self.terminal = stream.isatty()

    def step(self, fraction, text):
        if self.terminal:
            bar = "#" * int(30 * fraction)
            self.stream.write(f"\r[{bar:<30}] {100 * fraction:3.0f}% {text}\033[K")
            self.stream.flush()

    def interrupted(self):
        """Ends a half-drawn line, so that what follows starts a line of its own."""
        if self.terminal:
            self.stream.write("\n")
            self.stream.flush()

    def epoch(self, fraction, text):
        if self.terminal:
            self.step(fraction, text)
            self.stream.write("\n")
        else:
            self.stream.write(f"{100 * fraction:3.0f}% {text}\n")
        self.stream.flush()


CHECKPOINT_FORMAT = "korvalin-train checkpoint 2"  # {"format", "plain": JSON text, "tensors": {name: tensor}}


class CheckpointError(Exception):
    """A checkpoint that cannot be gone on from, with the reason."""


def _checkpoint_reason(error):
    """Why torch could not read a file as a checkpoint, in a line."""
    text = str(error)
    said = text.split("WeightsUnpickler error:", 1)[1].strip() if "WeightsUnpickler error:" in text else (
        text.strip().splitlines() or ["no reason given"])[0]
    return (f"it is damaged, or not a checkpoint of korvalin-train, which holds strings and tensors only "
            f"({type(error).__name__}: {said})")


def _material_fingerprint(pairs):
    """A digest of the (input, target, ranges) material, so that a checkpoint is only gone on from with
    the material it was trained on."""
    digest = hashlib.blake2b(digest_size=16)
    for x, y, ranges in pairs:
        digest.update(repr(ranges).encode())
        for signal in (x, y):
            for k in range(0, len(signal), PIECE * 16):
                digest.update(np.ascontiguousarray(signal[k:k + PIECE * 16]).tobytes())
    return digest.hexdigest()


class Trainer:
    """Trains on segments cut from the training recordings; each segment brings the receptive field's
    worth of history before it, so the loss only counts samples that saw a full history. Segments are
    cut as batches are drawn, from the recordings as given: memory holds the material once."""

    def __init__(self, training, validation, seed=1, segment=4096, batch=8, rate=None, start_from=None,
                 pre_emphasis=PRE_EMPHASIS, size=DEFAULT_SIZE, spectral_weight=SPECTRAL_WEIGHT, level_adjust=0.0,
                 bass_weight=BASS_WEIGHT, sample_rate=SAMPLE_RATE, patience=PATIENCE):
        """`training` and `validation` are (input, target) pairs, or (input, target, ranges) with the
        (start, end) ranges of the target to use, the input before each range serving as its history.
        `start_from` is the text of a model file of this shape to go on training from; the rate is
        then lower unless one is given. `level_adjust` is the one the model will be written with; a
        model started from plays at its own level all the same. A smaller `pre_emphasis` weighs the
        bass more in the loss. `sample_rate` is the recordings'. A run ends once `patience` epochs in a
        row, and PATIENCE_SHARE of the run planned, have brought no better validation error."""
        self.level_adjust = level_adjust
        self.size, self.sample_rate = size, sample_rate
        self.net = self._new_network(seed, size)
        self.context = self.net.receptive_field - 1
        self.segment, self.batch, self.pre_emphasis = segment, batch, pre_emphasis
        self.spectral_weight, self.bass_weight = spectral_weight, bass_weight
        self.training = [self._ranged(pair) for pair in training]
        self.validation = [self._ranged(pair) for pair in validation]
        self.input_scale = rms([x[a:b] for x, _, ranges in self.training for a, b in ranges]) or 1.0
        self.target_scale = rms([y[a:b] for _, y, ranges in self.training for a, b in ranges]) or 1.0
        # The error is measured against the material's energy, not each batch's: a batch of quiet
        # segments would otherwise weigh as much as a loud one, and its noise swing the weights.
        self.energies = self._energies()
        if start_from is not None:
            self._take_weights(start_from)
        self.segments = np.array([(k, start) for k, (_, _, ranges) in enumerate(self.training) for a, b in ranges
                                  for start in range(a, b - segment + 1, segment)], dtype=np.int64).reshape(-1, 2)
        if not len(self.segments):
            raise ValueError(f"the training material is shorter than one segment of {segment} samples")
        self.generator = torch.Generator().manual_seed(seed)
        if rate is None:
            rate = LEARNING_RATE if start_from is None else RESUME_RATE
        self.optimiser = torch.optim.Adam([p for p in self.net.parameters() if p.requires_grad], lr=rate)
        self.start_rate, self.patience, self.seed = rate, patience, seed
        self.material = _material_fingerprint(self.training + self.validation)
        self.stopped = None  # why the last train() ended: "epochs", "steps", "minutes", "patience" or "interrupted"
        self.skipped = 0
        self.epochs_done = 0
        self.steps_done, self.seconds_spent = 0, 0.0  # over the whole run, a resumed one too
        # What training starts from counts too, as epoch 0, so going on from a model never ends worse than
        # it began. history: (epoch, training loss, validation ESR); best: (validation ESR, weights, epoch).
        start = self.validation_error() if self.validation else math.inf
        self.history = [(0, math.nan, start)]
        self.best = (start, copy.deepcopy(self.net.state_dict()), 0)

    def _energies(self):
        """The mean energies of the pre-emphasised and of the plain training target at unit energy (the
        latter 1 by that scaling)."""
        emphasised = count = 0.0
        for _, y, ranges in self.training:
            for a, b in ranges:
                for k in range(a, b - 1, PIECE):
                    piece = np.asarray(y[k:min(k + PIECE + 1, b)], np.float64) / self.target_scale
                    emphasised += float(np.sum(np.square(piece[1:] - self.pre_emphasis * piece[:-1])))
                    count += len(piece) - 1
        return emphasised / max(count, 1), 1.0

    @staticmethod
    def _ranged(pair):
        x, y = np.asarray(pair[0], np.float32), np.asarray(pair[1], np.float32)
        return x, y, list(pair[2]) if len(pair) > 2 else [(0, len(y))]

    def _new_network(self, seed, size):
        """The network to train; a trainer of another architecture (nam_sizes.NamTrainer) gives its own."""
        return new_network(seed, size)

    def _take_weights(self, text):
        """The weights of a model file, with this material's normalisation taken out of its first and
        last layer again."""
        model, level_adjust = korvalin_net.model_from_json(text)
        shape = (model.activation, model.residual_channels, model.filter_width, model.dilations)
        if shape != (ACTIVATION, self.net.residual_channels, FILTER_WIDTH, self.net.dilations) or (
                model.input_channels, model.output_channels) != (1, 1):
            raise ValueError(f"the model to start from has another shape than the {self.size} size")
        with torch.no_grad():
            model.input_layer.weight *= self.input_scale
            model.output_layer.weight *= output_level(level_adjust) / output_level(self.level_adjust) / self.target_scale
        self.net.take(model)

    def steps_per_epoch(self):
        return max(1, len(self.segments) // self.batch)

    def _batch(self, indices):
        inputs = np.empty((len(indices), 1, self.context + self.segment), np.float32)
        targets = np.empty((len(indices), 1, self.segment), np.float32)
        for row, (k, start) in enumerate(self.segments[indices]):
            x, y, _ = self.training[k]
            inputs[row, 0] = _history(x, start, start + self.segment, self.context)
            targets[row, 0] = y[start:start + self.segment]
        inputs /= np.float32(self.input_scale)
        targets /= np.float32(self.target_scale)
        return torch.from_numpy(inputs), torch.from_numpy(targets)

    def step(self, indices):
        """One update; a batch whose loss or gradient is not finite changes nothing, since one such
        step would turn every weight into NaN."""
        self.optimiser.zero_grad()
        inputs, targets = self._batch(indices)
        output = self.net(inputs)[..., self.context:]
        loss = loss_of(output, targets, self.pre_emphasis, self.spectral_weight, self.bass_weight, self.sample_rate,
                       self.energies)
        loss.backward()
        norm = torch.nn.utils.clip_grad_norm_(self.net.parameters(), 1.0)
        if not (torch.isfinite(loss) and torch.isfinite(norm)):
            self.skipped += 1
            return None
        self.optimiser.step()
        return float(loss)

    def validation_error(self):
        """What the weights kept are chosen by: the error-to-signal ratio over all the validation material
        at once, plus with the bass term on its weighted bass error over each validation range, which
        the ESR would trade away unseen."""
        error = energy = 0.0
        bass = []
        for x, y, ranges in self.validation:
            outputs = play(self.net, x, ranges, self.target_scale, self.input_scale)
            for (a, b), output in zip(ranges, outputs):
                target = y[a:b]
                error += _energy(np.asarray(target, np.float64) - output)
                energy += _energy(target)
                if self.bass_weight:
                    bass.append(float(bass_error(torch.from_numpy(output), torch.from_numpy(np.array(target)),
                                                 self.sample_rate)))
        return error / max(energy, 1e-30) + self.bass_weight * (float(np.mean(bass)) if bass else 0.0)

    def _fall(self, planned_steps, minutes):
        """Sets the rate for how far the run is through the steps or minutes planned (None: not planned)."""
        through = 0.0 if planned_steps is None else self.steps_done / planned_steps
        if minutes is not None:
            through = max(through, self.seconds_spent / (60 * minutes))
        for group in self.optimiser.param_groups:
            group["lr"] = self.start_rate * FALL_TO ** min(1.0, through)

    def epochs_since_best(self):
        return self.epochs_done - self.best[2]

    def train(self, epochs=None, max_steps=None, progress=None, minutes=None, on_best=None, checkpoint=None,
              steps=None):
        """Trains until the validation error has not improved for `patience` epochs and a quarter of the
        run (PATIENCE_SHARE), until the `steps`
        (training steps over the whole run, those before a resume too), the `epochs` or the `minutes`
        (likewise) are done, after `max_steps` steps of this call (a cap that cuts the run short as a
        kill would), or at Ctrl-C; keeps the weights of the best validation error; `stopped` says which.
        The rate falls over the steps, epochs or minutes planned, at least one of which is given; the
        epoch in which the last of them ends is cut short there. `on_best` is called with no arguments
        after each epoch that improved on it, the best weights in place. `checkpoint`, a path, is
        written after every epoch, so that a run cut short can go on (see resume)."""
        if epochs is None and minutes is None and steps is None:
            raise ValueError("a run needs its steps, its epochs or its minutes")
        per_epoch = self.steps_per_epoch()
        plans = [n for n in (steps, None if epochs is None else per_epoch * epochs) if n is not None]
        planned = min(plans) if plans else None
        started, spent_before, steps_before = time.monotonic(), self.seconds_spent, self.steps_done
        deadline = None if minutes is None else started + 60 * minutes - spent_before

        def fraction():
            """How far through the planned run it is."""
            done = 0.0 if planned is None else self.steps_done / planned
            if minutes is not None:
                done = max(done, self.seconds_spent / (60 * minutes))
            if max_steps is not None:
                done = max(done, (self.steps_done - steps_before) / max_steps)
            return min(done, 1.0)

        def left():
            spent, through = time.monotonic() - started, fraction()
            estimate = spent / max(through - first, 1e-9) * (1 - through)
            if deadline is not None:
                estimate = min(estimate, deadline - time.monotonic())
            return duration(self.seconds_spent), duration(estimate)

        def reason():
            if epochs is not None and self.epochs_done >= epochs:
                return "epochs"
            if (steps is not None and self.steps_done >= steps) or (
                    max_steps is not None and self.steps_done - steps_before >= max_steps):
                return "steps"
            if deadline is not None and time.monotonic() > deadline:
                return "minutes"
            planned_epochs = self.epochs_done / max(fraction(), 1e-9)
            if self.validation and self.epochs_since_best() >= max(self.patience, PATIENCE_SHARE * planned_epochs):
                return "patience"
            return None

        planned_text = f"/{epochs}" if epochs is not None else ""
        first = fraction()
        self.stopped = reason()
        try:
            while self.stopped is None:
                epoch = self.epochs_done + 1
                order = torch.randperm(len(self.segments), generator=self.generator)
                losses = []
                for k in range(per_epoch):
                    self._fall(planned, minutes)
                    loss = self.step(order[k * self.batch:(k + 1) * self.batch])
                    if loss is not None:
                        losses.append(loss)
                    self.steps_done += 1
                    self.seconds_spent = spent_before + time.monotonic() - started
                    if progress:
                        spent, remaining = left()
                        progress.step(fraction(), f"epoch {epoch}{planned_text} loss {_mean(losses):.4f}, "
                                      f"{spent}, about {remaining} left")
                    if reason() in ("steps", "minutes"):
                        break
                self._end_epoch(epoch, _mean(losses), on_best, checkpoint)
                if progress:
                    spent, remaining = left()
                    kept = " (best so far)" if self.best[2] == epoch else ""
                    progress.epoch(fraction(), f"epoch {epoch}{planned_text}: loss {_mean(losses):.4f}, validation "
                                   f"ESR {100 * self.history[-1][2]:.2f}%{kept}, {spent}, about {remaining} left")
                self.stopped = reason()
        except KeyboardInterrupt:
            self.stopped = "interrupted"  # stopping early still leaves the best weights so far to write
            if progress:
                progress.interrupted()
        self.net.load_state_dict(self.best[1])
        return self.best[0]

    def _end_epoch(self, epoch, loss, on_best, checkpoint):
        error = self.validation_error() if self.validation else math.nan
        self.history.append((epoch, loss, error))
        self.epochs_done = epoch
        if error < self.best[0] or not self.validation:
            self.best = (error, copy.deepcopy(self.net.state_dict()), epoch)
            if on_best:
                on_best()
        if checkpoint is not None:
            self.save(checkpoint)

    def _fingerprint(self):
        """What a checkpoint must share with this run to be gone on from: the size, the seed, the
        options that shape the batches and the material itself."""
        return {"size": self.size, "seed": self.seed, "sample_rate": self.sample_rate, "segment": self.segment,
                "batch": self.batch, "start_rate": float(self.start_rate), "material": self.material}

    def save(self, path):
        """The run so far (weights, optimiser, batch order, history, best), written to a file beside
        `path` and then renamed over it, so that a run killed while saving leaves the last one. The file
        holds strings and tensors only (CHECKPOINT_FORMAT), which resume() reads without running
        anything of the file's."""
        optimiser = self.optimiser.state_dict()
        tensors = {f"net/{k}": v for k, v in self.net.state_dict().items()}
        tensors.update({f"best/{k}": v for k, v in self.best[1].items()})
        tensors["generator"] = self.generator.get_state()
        for index, values in optimiser["state"].items():
            tensors.update({f"optimiser/{index}/{k}": torch.as_tensor(v) for k, v in values.items()})
        plain = {"fingerprint": self._fingerprint(), "epochs_done": self.epochs_done, "steps_done": self.steps_done,
                 "seconds_spent": self.seconds_spent, "history": self.history, "best_error": self.best[0],
                 "best_epoch": self.best[2], "skipped": self.skipped, "param_groups": optimiser["param_groups"],
                 "optimiser_state": {str(index): sorted(values) for index, values in optimiser["state"].items()}}
        state = {"format": CHECKPOINT_FORMAT, "plain": json.dumps(plain), "tensors": tensors}
        audiofile.write_through(path, lambda temporary: torch.save(state, temporary))

    def resume(self, path):
        """Goes on from a checkpoint that save() wrote for the same material and options. The file is read
        with weights_only, which takes strings and tensors and refuses anything else, so that a file
        handed over or planted cannot run code; anything missing or wrong in it is refused by name."""
        try:
            with audiofile.opened(path) as stream:
                state = torch.load(stream, weights_only=True)
        except audiofile.AudioFileError as error:
            raise CheckpointError(str(error).replace("cannot read", "cannot read the checkpoint", 1)) from None
        except Exception as error:  # whatever the unpickler makes of a file that is not one of ours
            raise CheckpointError(f"cannot read the checkpoint {path}: {_checkpoint_reason(error)}") from None
        refuse = lambda reason: CheckpointError(f"cannot read the checkpoint {path}: {reason}")
        if not isinstance(state, dict) or state.get("format") != CHECKPOINT_FORMAT:
            raise refuse("it is not a checkpoint of korvalin-train")
        try:
            plain, tensors = json.loads(state["plain"]), state["tensors"]
        except (KeyError, TypeError, ValueError) as error:
            raise refuse(f"it is damaged ({error})") from None
        if plain.get("fingerprint") != self._fingerprint():
            raise CheckpointError(f"the checkpoint {path} is of another run (another size, seed, material or "
                                  "options): give the same DI, recording and options as the run that wrote it, "
                                  "or leave out --resume to start again")
        try:
            part = lambda prefix: {k[len(prefix):]: v for k, v in tensors.items() if k.startswith(prefix)}
            best = part("best/")
            self.net.load_state_dict(best)  # both must fit this network
            self.net.load_state_dict(part("net/"))
            self.optimiser.load_state_dict({
                "param_groups": plain["param_groups"],
                "state": {int(index): {k: tensors[f"optimiser/{index}/{k}"] for k in keys}
                          for index, keys in plain["optimiser_state"].items()}})
            self.generator.set_state(tensors["generator"])
            self.epochs_done, self.steps_done = int(plain["epochs_done"]), int(plain["steps_done"])
            self.seconds_spent, self.skipped = float(plain["seconds_spent"]), int(plain["skipped"])
            self.history = [(int(e), float(loss), float(v)) for e, loss, v in plain["history"]]
            self.best = (float(plain["best_error"]), best, int(plain["best_epoch"]))
        except (KeyError, TypeError, ValueError, RuntimeError) as error:
            raise refuse(f"it is damaged ({type(error).__name__}: {error})") from None

    def exported(self):
        """The trained network with the normalisation folded into its first and last layers, so it
        takes and gives the signals at their real levels."""
        net = self.net.exported()
        with torch.no_grad():
            net.input_layer.weight /= self.input_scale
            net.output_layer.weight *= self.target_scale
            net.output_layer.bias *= self.target_scale
        return net

    def model_text(self, level_adjust):
        return korvalin_net.model_to_json(self.exported(), level_adjust)
