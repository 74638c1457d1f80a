"""PNG plots of a training run: its loss curve from the model it started from, and the model's output
against the recording with the verdict's figures."""

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402


def training_curve(path, history):
    """history: (epoch, training loss, validation ESR), epoch 0 being the model training started from."""
    trained = [h for h in history if h[0] > 0]
    figure, axes = plt.subplots(figsize=(8, 4.5))
    if trained:
        axes.semilogy([e for e, _, _ in trained], [loss for _, loss, _ in trained],
                      label="training loss (pre-emphasised ESR, DC and spectral terms)")
        axes.semilogy([e for e, _, _ in trained], [v for _, _, v in trained], marker=".", label="validation ESR")
    start = history[0][2]
    if np.isfinite(start):
        axes.semilogy([0], [start], marker="o", linestyle="none", color="black",
                      label=f"validation ESR where it started ({100 * start:.2f}%)")
        axes.axhline(start, color="black", linewidth=0.6, linestyle=":")
    axes.set_xlabel("epoch (0: the model it started from)")
    axes.grid(True, which="both", alpha=0.3)
    axes.legend()
    figure.tight_layout()
    figure.savefig(path, dpi=100, format="png")
    plt.close(figure)


def output_against_target(path, output, target, rate, figures=(), seconds=0.05):
    """The loudest stretch of the validation material as waveforms, both spectra, and the figures."""
    length = min(len(target), int(seconds * rate))
    energy = np.convolve(np.square(target), np.ones(length), mode="valid")
    start = int(np.argmax(energy)) if len(energy) else 0
    time = (start + np.arange(length)) / rate
    figure, (waves, spectra, text) = plt.subplots(3, 1, figsize=(9, 9.5), height_ratios=(3, 3, 1.5))
    waves.plot(time, target[start:start + length], label="amplifier", linewidth=1.2)
    waves.plot(time, output[start:start + length], label="model", linewidth=0.9)
    waves.set_xlabel("s")
    waves.legend()
    waves.grid(True, alpha=0.3)
    piece = min(8192, len(target))
    window = np.hanning(piece)
    frequencies = np.fft.rfftfreq(piece, 1 / rate)
    for signal, label in ((target, "amplifier"), (output, "model")):
        spectrum = sum(np.abs(np.fft.rfft(window * signal[k:k + piece])) ** 2
                       for k in range(0, len(signal) - piece + 1, piece // 2))
        spectra.semilogx(frequencies[1:], 10 * np.log10(spectrum[1:] + 1e-18), label=label, linewidth=0.7)
    spectra.set_xlim(20, rate / 2)
    spectra.set_xlabel("Hz")
    spectra.set_ylabel("dB")
    spectra.legend()
    spectra.grid(True, which="both", alpha=0.3)
    text.axis("off")
    text.text(0, 1, "\n".join(figures), va="top", fontsize=8, wrap=True)
    figure.tight_layout()
    figure.savefig(path, dpi=100, format="png")
    plt.close(figure)
