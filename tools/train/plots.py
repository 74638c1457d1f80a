"""PNG plots of a training run: its loss curve, and the model's output against the target."""

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402


def training_curve(path, history):
    epochs = [e for e, _, _ in history]
    figure, axes = plt.subplots(figsize=(8, 4.5))
    axes.semilogy(epochs, [loss for _, loss, _ in history], label="training loss (pre-emphasised ESR, DC and spectral terms)")
    axes.semilogy(epochs, [v for _, _, v in history], label="validation ESR")
    axes.set_xlabel("epoch")
    axes.grid(True, which="both", alpha=0.3)
    axes.legend()
    figure.tight_layout()
    figure.savefig(path, dpi=100)
    plt.close(figure)


def output_against_target(path, output, target, rate, seconds=0.05):
    """The loudest stretch of the validation material as waveforms, and both spectra."""
    length = min(len(target), int(seconds * rate))
    energy = np.convolve(np.square(target), np.ones(length), mode="valid")
    start = int(np.argmax(energy)) if len(energy) else 0
    time = (start + np.arange(length)) / rate
    figure, (waves, spectra) = plt.subplots(2, 1, figsize=(9, 7))
    waves.plot(time, target[start:start + length], label="amplifier", linewidth=1.2)
    waves.plot(time, output[start:start + length], label="model", linewidth=0.9)
    waves.set_xlabel("s")
    waves.legend()
    waves.grid(True, alpha=0.3)
    window = np.hanning(len(target))
    frequencies = np.fft.rfftfreq(len(target), 1 / rate)
    for signal, label in ((target, "amplifier"), (output, "model")):
        level = 20 * np.log10(np.abs(np.fft.rfft(signal * window)) + 1e-9)
        spectra.semilogx(frequencies[1:], level[1:], label=label, linewidth=0.7)
    spectra.set_xlim(20, rate / 2)
    spectra.set_xlabel("Hz")
    spectra.set_ylabel("dB")
    spectra.legend()
    spectra.grid(True, which="both", alpha=0.3)
    figure.tight_layout()
    figure.savefig(path, dpi=100)
    plt.close(figure)
