"""The layer-array WaveNet of .nam captures at the sizes of that format's trainer, trained like the
plug-in's own network and written as a .nam file.

Every size: kernel 3, Tanh, not gated, head_scale 0.02, two arrays; the first's head feeds the second's
head sum, and the second has one output with a bias:

| size | array 1 channels / head | array 1 dilations | array 2 channels | array 2 dilations |
|---|---|---|---|---|
| nam-standard | 16 / 8 | 1, 2, 4, ..., 512 | 8 | 1, 2, 4, ..., 512 |
| nam-lite | 12 / 6 | 1, 2, 4, ..., 64 | 6 | 128, 256, 512, 1, 2, 4, ..., 512 |
| nam-feather | 8 / 4 | 1, 2, 4, ..., 64 | 4 | 128, 256, 512, 1, 2, 4, ..., 512 |
| nam-nano | 4 / 2 | 1, 2, 4, ..., 64 | 2 | 128, 256, 512, 1, 2, 4, ..., 512 |

Training sees what the plug-in's own models see (the DI after the panel's default gain, the recording
before its master, both at unit energy); the file's network takes the DI as it was recorded and gives
the recording, as the format's captures do, so those factors are folded into its input and output
weights when it is written.
"""

import copy
import datetime
import os
import pathlib

import numpy as np
import torch

from korvalin import nam_network

import trainer

ROOT = pathlib.Path(__file__).resolve().parents[2]
EXTENSION = ".nam"
HEAD_SCALE = nam_network.STANDARD_HEAD_SCALE
SEGMENT = 8192  # the receptive field is 4,093 samples: longer segments waste less of each on history
TRAINER_NAME = "korvalin-train"

_OCTAVES = [2 ** k for k in range(10)]


def _arrays(channels, head, first_dilations, second_dilations):
    """The two arrays of a size whose first array's head feeds the second's head sum."""
    array = lambda inputs, width, head_size, dilations, head_bias: nam_network.LayerArrayConfig(
        inputs, 1, head_size, width, 3, list(dilations), "Tanh", False, head_bias)
    return [array(1, channels, head, first_dilations, False), array(channels, head, 1, second_dilations, True)]


_WIDE = _OCTAVES[7:] + _OCTAVES
SIZES = {"nam-standard": nam_network.STANDARD, "nam-lite": _arrays(12, 6, _OCTAVES[:7], _WIDE),
         "nam-feather": _arrays(8, 4, _OCTAVES[:7], _WIDE), "nam-nano": _arrays(4, 2, _OCTAVES[:7], _WIDE)}


def extension(size):
    """The extension of the model file a size is written as."""
    return EXTENSION if size in SIZES else ".json"


def output_path(size, path):
    """The file a size writes for the output `path`: the size's extension is added to a new name that has
    none (what is already there is left to the writer's checks); another extension is refused, naming
    both."""
    path = pathlib.Path(path)
    wanted = extension(size)
    if not path.suffix:
        return path if os.path.lexists(path) else path.with_name(path.name + wanted)
    if path.suffix.lower() != wanted:
        others = [s for s in [*trainer.SIZES, *SIZES] if extension(s) == path.suffix.lower()]
        hint = f", or a size that writes {path.suffix} files ({', '.join(others)})" if others else ""
        raise ValueError(f"the {size} size writes a {wanted} file, not {path.name}: give -o "
                         f"{path.with_suffix(wanted).name}{hint}")
    return path


def trainer_class(size):
    """The trainer of a size: NamTrainer for the .nam sizes, the plug-in's own for the others."""
    return NamTrainer if size in SIZES else trainer.Trainer


def read_model(size, text):
    """The network of a model file in the form the size writes: a .nam file's, or one of the plug-in's own."""
    return nam_network.read_nam(text)[0] if size in SIZES else trainer.korvalin_net.model_from_json(text)[0]


def new_network(seed, size):
    """A network of the size with torch's default initial weights."""
    torch.manual_seed(seed)
    return nam_network.NamWaveNet(SIZES[size], HEAD_SCALE)


def scaled(net, input_factor, output_factor):
    """A copy of the network that gives `output_factor` times what the network gives on `input_factor`
    times its input. The input reaches the network only through the first array's rechannel and the
    input mixins, and the output is the last head rechannel's, so scaling those weights is exact."""
    net = copy.deepcopy(net)
    with torch.no_grad():
        net.arrays[0].rechannel.weight *= input_factor
        for array in net.arrays:
            for mixin in array.mixins:
                mixin.weight *= input_factor
        head = net.arrays[-1].head_rechannel
        head.weight *= output_factor
        head.bias *= output_factor
    return net


def trainer_version():
    """The project's version, which is korvalin-train's."""
    return (ROOT / "VERSION").read_text().strip()


class NamTrainer(trainer.Trainer):
    """The trainer for the .nam sizes: the same material and loss as the plug-in's own network, on the
    format's network. It starts from random weights or from a .nam file of its size."""

    def __init__(self, training, validation, size, segment=SEGMENT, **options):
        super().__init__(training, validation, size=size, segment=segment, **options)

    def _new_network(self, seed, size):
        return new_network(seed, size)

    def _take_weights(self, text):
        """The weights of a .nam file of this size, its gain staging and this material's normalisation
        taken out of its first and last weights again."""
        try:
            net, _, _ = nam_network.read_nam(text)
        except (KeyError, TypeError, ValueError) as error:
            raise ValueError(f"the model to start from is not a .nam file that this trainer reads: {error}")
        if net.layers != self.net.layers:
            raise ValueError(f"the model to start from has another shape than the {self.size} size")
        self.net.load_state_dict(scaled(net, self.input_scale / trainer.DEFAULT_GAIN,
                                        1 / (trainer.output_level(self.level_adjust) * self.target_scale)).state_dict())

    def exported(self):
        """The trained network at the levels the plug-in's own models play at (the DI after the default
        gain in, the recording before the master out): the normalisation folded in."""
        return scaled(self.net, 1 / self.input_scale, self.target_scale)

    def capture(self):
        """The network of the file: the DI as it was recorded in, the recording out."""
        return scaled(self.exported(), trainer.DEFAULT_GAIN, trainer.output_level(self.level_adjust))

    def nam_text(self, sample_rate, name, validation_esr, delay_samples, delay_found):
        """The .nam file, with what the training knows in its "metadata": `delay_found` says in words how
        the `delay_samples` removed were found."""
        now = datetime.datetime.now()
        metadata = {
            "name": name,
            "date": {"year": now.year, "month": now.month, "day": now.day, "hour": now.hour,
                     "minute": now.minute, "second": now.second},
            "training": {
                "trainer": {"name": TRAINER_NAME, "version": trainer_version()},
                "size": self.size,
                "validation_esr": float(validation_esr),
                "delay_removed_samples": int(delay_samples),
                "delay": delay_found,
                "levels": ("takes the DI at its recorded level and gives the recording's; the training's "
                           f"input gain of {20 * np.log10(trainer.DEFAULT_GAIN):.0f} dB, output factor of "
                           f"{20 * np.log10(trainer.output_level(self.level_adjust)):.0f} dB and unit-energy "
                           "normalisation are folded into the first array's rechannel, the input mixins and "
                           "the last head rechannel"),
                "input_gain_folded": float(trainer.DEFAULT_GAIN / self.input_scale),
                "output_gain_folded": float(trainer.output_level(self.level_adjust) * self.target_scale),
            },
        }
        return nam_network.nam_text(self.capture(), sample_rate, metadata)
