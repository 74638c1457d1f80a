"""What the rate survey and the rate tests share: models that pass their input through, an offline rate
converter far cleaner than the real-time one it checks, and korvalin-render run on samples at any rate."""

import json
import subprocess
import tempfile
from pathlib import Path

import numpy as np
import scipy.signal

from korvalin import audiofile

# A model of our own format (44.1 kHz) that passes its input through: one layer of a 1x1 convolution, every
# weight 1, with a linear activation.
IDENTITY_MODEL = (
    '{"level_adjust": 0, "activation": "linear", "output_channels": 1, "input_channels": 1,'
    ' "residual_channels": 1, "filter_width": 1, "dilations": [1], "variables": ['
    '{"layer_idx": -1, "data": [1], "name": "W"}, {"layer_idx": 0, "data": [1], "name": "W_conv"},'
    ' {"layer_idx": 1, "data": [1], "name": "W"}]}'
)

# A capture at 48 kHz whose network passes its input through below full scale: one layer of a 1x1
# convolution of weight 1 into Hardtanh, whose activation the head takes as it is.
IDENTITY_CAPTURE = json.dumps({
    "version": "0.5.4", "architecture": "WaveNet", "sample_rate": 48000, "weights": [1, 1, 0, 0, 0, 0, 1, 1],
    "config": {"layers": [{"input_size": 1, "condition_size": 1, "head_size": 1, "channels": 1, "kernel_size": 1,
                           "dilations": [1], "activation": "Hardtanh", "gated": False, "head_bias": False}],
               "head": None, "head_scale": 1}})


def band_edge(rate, model_rate):
    """Where the rate bridge between a host at `rate` and a chain at `model_rate` is held flat to, in Hz:
    20 kHz, or 0.45 of the lower rate."""
    return min(20000.0, 0.45 * min(rate, model_rate))


# The offline converter's filter: flat to 0.975 of the lower rate's Nyquist frequency and STOPBAND_DB down
# from that frequency on, so that nothing folds or images into the lower rate's band.
PASSBAND = 0.975
STOPBAND_DB = 150.0


def _lowpass(up, down, rate):
    """The Kaiser-windowed sinc that scipy's polyphase resampler runs at `rate * up` Hz."""
    fast = rate * up
    nyquist = min(rate, rate * up / down) / 2
    width = (1 - PASSBAND) * nyquist
    taps = int(np.ceil((STOPBAND_DB - 7.95) / (2.285 * 2 * np.pi * width / fast))) | 1
    beta = 0.1102 * (STOPBAND_DB - 8.7)
    return scipy.signal.firwin(taps, nyquist - width / 2, window=("kaiser", beta), fs=fast)


def resample(samples, rate, to):
    """Samples at `rate` Hz taken to `to` Hz, in double precision, lined up: output sample n lies at the
    input's time n / to. The length is the input's duration at the new rate, rounded up."""
    samples = np.asarray(samples, np.float64)
    if rate == to:
        return samples.copy()
    common = np.gcd(int(rate), int(to))
    up, down = int(to) // common, int(rate) // common
    return scipy.signal.resample_poly(samples, up, down, window=_lowpass(up, down, rate))


def render(tool, samples, rate, *options):
    """korvalin-render's float output for mono `samples` at `rate` Hz, with its command-line options."""
    with tempfile.TemporaryDirectory() as folder:
        source, result = Path(folder) / "in.wav", Path(folder) / "out.wav"
        audiofile.write(source, int(rate), np.asarray(samples, np.float32))
        subprocess.run([str(tool), source, result, "--float", *map(str, options)], check=True,
                       capture_output=True)
        return audiofile.read(result)[1][0].astype(np.float64)
