"""Writes the two built-in amplifier models, resources/ridod_clean_p0088.json (clean) and
resources/ridod_fullD_p0153.json (lead), and prints how they measure through the plug-in's gain staging.

Run with Debian's interpreter (it has torch and numpy):
    /usr/bin/python3 tools/torch-reference/make_builtin_models.py

The weights are designed, not trained. Both models share one signal path, spread over the ten residual
layers of the gated network (10 residual channels, filter width 3, dilations 1 ... 512):

  layer 0 (dilation 1)    first gain stage: tanh of the input, in three copies delayed by 0, 1, 2
                          samples (the clean model's gate follows the signal a little: even harmonics)
  layer 1 (dilation 2)    second stage over a two-tap coupling filter, in five copies delayed 0 ... 4;
                          both models run it nearly linear, as part of the tone
  layers 2 to 8           the tone: one three-tap filter per layer, run on all five copies alike
  layer 9 (dilation 512)  output stage: a soft tanh of each copy; the output layer mixes the five
                          copies with a five-tap low-pass, which is how taps one sample apart reach the
                          signal after its last saturation (the later layers' taps lie 4 or more apart)

The clean model drives the first stage gently and scales its output to a small-signal gain of 0.1;
the lead model drives it into hard clipping and scales its output so that no input can take the
output beyond a fixed bound. The tone filters and the output low-pass are fitted to a target curve
per model (a scooped clean amplifier; a lead with tight bass and a loudspeaker's treble roll-off).

A linear filter runs inside a gated unit by keeping the tanh input small (it then stays linear to
3e-4), gating with a constant, and scaling the unit's output convolution back up; the
result is added onto the copy's own residual channel, so each layer multiplies that copy by its filter.
Every unit that the path does not use keeps zero weights, so it outputs exactly zero.
"""

import json
import pathlib
from dataclasses import dataclass

import numpy as np
import torch

import korvalin_net
import signals

ROOT = pathlib.Path(__file__).resolve().parents[2]
RESOURCES = ROOT / "resources"
SEED = 88153
RATE = signals.SAMPLE_RATE

R = 10
DILATIONS = [2 ** k for k in range(10)]
INPUT = 0
STAGE1 = [1, 2, 3]          # first-stage copies, delayed 0, 1, 2 samples
STAGE2 = [4, 5, 6, 7, 8]    # second-stage copies, delayed 0 ... 4 samples
# Second-stage copy k: (first-stage copy it reads, extra delay of 0 or 2 samples).
STAGE2_SOURCES = [(0, 0), (1, 0), (2, 0), (1, 2), (2, 2)]
TONE_LAYERS = range(2, 9)
OUTPUT_LAYER = 9
GATE_BIAS = 4.0             # a constant gate of sigmoid(4) = 0.982
LINEAR_REACH = 0.03         # largest tanh input of a filter unit: tanh stays linear to 3e-4


def sigmoid(x):
    return 1.0 / (1.0 + np.exp(-x))


@dataclass
class Voice:
    """The deliberate part of one model: gains of the three stages, the tone's target, the level."""
    file_name: str
    level_adjust: float
    drive1: float            # tanh input per unit of network input, first stage
    drive2: float            # second stage, per unit of first-stage output
    coupling: tuple          # two taps, 0 and 2 samples back, ahead of the second stage; None:
                             # the stage is near linear and the tone fit chooses them
    drive3: float            # output stage
    target: dict             # tone target: frequency in Hz -> level in dB
    output_peak: float = None       # scale the output so that its hard bound is this ...
    small_signal_gain: float = None  # ... or so that small signals come out with this gain
    asymmetry: float = 0.0   # gate slope of the first stage, relative to its drive
    stage1_gate: float = GATE_BIAS  # gate bias of the first stage
    tolerance: float = 0.03  # seeded relative spread of the three stage gains


CLEAN = Voice("ridod_clean_p0088.json", 10.0, drive1=0.55, drive2=0.25, coupling=None,
              drive3=0.35,
              target={30: -7, 60: 0, 100: 3, 160: 3.5, 250: 1, 400: -3, 600: -6, 900: -5, 1500: -1.5,
                      2500: 2, 3500: 2.5, 5000: 0, 7000: -6, 10000: -15, 15000: -26, 20000: -34},
              asymmetry=0.3, stage1_gate=1.0,
              small_signal_gain=0.1)
LEAD = Voice("ridod_fullD_p0153.json", 0.0, drive1=20.0, drive2=0.05, coupling=None,
             drive3=1.1,
             target={30: -15, 60: -9, 100: -5, 200: -2, 400: 0, 800: 1, 1500: 4, 2500: 5, 3500: 3,
                     5000: -3, 7000: -12, 10000: -26, 15000: -40, 20000: -48},
             output_peak=2.8)


def design_tone(voice):
    """Fits the seven three-tap tone filters, the five-tap output low-pass and, when the voice
    leaves it open, the two-tap coupling filter to the voice's target.

    Returns the coupling filter, the tone filters (taps at 0, d, 2d samples back, each passing DC
    unchanged), the output low-pass (taps 0 ... 4 samples back, summing to 1) and the deviation from the target
    in dB, rms over a log-spaced grid."""
    freqs = np.geomspace(30, 20000, 400)
    target = torch.from_numpy(np.interp(np.log(freqs), np.log(list(voice.target)),
                                        list(voice.target.values())))
    omega = torch.from_numpy(2 * np.pi * freqs / RATE)
    # Above 9 kHz only the output low-pass works: the tone filters' dilations of 4 and more make
    # them repeat every fs/4, so they pass there what they pass below 3 kHz.
    weight = torch.from_numpy(np.where(freqs > 9000, 3.0, 1.0))
    # Each tone filter is [1 - a - b, a, b], so the fit moves its shape and never its DC level.
    shape = torch.zeros(len(TONE_LAYERS), 2, dtype=torch.float64, requires_grad=True)
    mix = torch.tensor([1.0, 4.0, 6.0, 4.0, 1.0], dtype=torch.float64, requires_grad=True)
    # A coupling filter ahead of a saturating stage does not act on the output's spectrum.
    open_coupling = voice.coupling is None
    lean = torch.zeros(1, dtype=torch.float64, requires_grad=open_coupling)

    def filters():
        tone = torch.cat([1 - shape.sum(1, keepdim=True), shape], dim=1)
        return torch.cat([1 - lean, lean]), tone, mix / mix.sum()

    def power(taps, step):
        k = torch.arange(len(taps), dtype=torch.float64) * step
        re = (taps[:, None] * torch.cos(omega[None] * k[:, None])).sum(0)
        im = (taps[:, None] * torch.sin(omega[None] * k[:, None])).sum(0)
        return re ** 2 + im ** 2

    def response_db():
        coupling, tone, lowpass = filters()
        total = power(lowpass, 1) * power(coupling, 2)
        for index, layer in enumerate(TONE_LAYERS):
            total = total * power(tone[index], DILATIONS[layer])
        return 10 * torch.log10(total + 1e-12)

    optimiser = torch.optim.Adam([shape, mix] + ([lean] if open_coupling else []), lr=0.01)
    for _ in range(3000):
        optimiser.zero_grad()
        error = response_db() - target
        error = error - error.mean()
        coupling, tone, lowpass = filters()
        # Shaping by the long dilations sounds like a comb, and taps of opposite sign make the
        # output's bound loose: keep both small.
        comb = sum((shape[index] ** 2).sum() * (DILATIONS[layer] / 64.0) ** 2
                   for index, layer in enumerate(TONE_LAYERS))
        loose = (lowpass.abs().sum() - 1) + (tone.abs().sum(1) - 1).sum() + (
            coupling.abs().sum() - 1)
        loss = (weight * error ** 2).mean() + comb + 0.05 * loose
        loss.backward()
        optimiser.step()
    with torch.no_grad():
        deviation = (response_db() - target).numpy()
        coupling, tone, lowpass = filters()
    deviation -= deviation.mean()
    if not open_coupling:
        coupling = torch.tensor(voice.coupling)
    return (coupling.numpy(), tone.numpy(), lowpass.numpy(),
            float(np.sqrt(np.mean(deviation ** 2))))


def build(voice, rng):
    """Returns the network, the tone's deviation from its target (dB rms) and the largest value
    that an output-stage unit can reach for any input."""
    net = korvalin_net.WaveNet("gated", 1, 1, R, 3, DILATIONS)
    gate = sigmoid(GATE_BIAS)
    # Seeded spread of the three stage gains, like the tolerance of real parts; every copy of a
    # stage gets the same value, so the copies stay exact delays of each other.
    drive1, drive2, drive3 = (d * (1.0 + voice.tolerance * rng.standard_normal())
                              for d in (voice.drive1, voice.drive2, voice.drive3))
    coupling, tone, lowpass, fit_error = design_tone(voice)

    conv = [c.weight.data for c in net.convs]
    bias = [c.bias.data for c in net.convs]
    out = [o.weight.data for o in net.outs]

    def tap(lag_in_steps):
        return 2 - lag_in_steps  # Conv1d tap 2 meets the current sample, tap 0 the oldest

    def constant_gate(layer, unit):
        bias[layer][R + unit] = GATE_BIAS

    net.input_layer.weight.data[INPUT, 0, 0] = 1.0

    # Layer 0: first gain stage; copy m reads the input m samples back.
    for m, channel in enumerate(STAGE1):
        conv[0][m, INPUT, tap(m)] = drive1
        # A gate that follows the signal makes the stage asymmetric: even harmonics, as a triode.
        conv[0][R + m, INPUT, tap(m)] = voice.asymmetry * drive1
        bias[0][R + m] = voice.stage1_gate
        out[0][channel, m, 0] = 1.0 / sigmoid(voice.stage1_gate)
    stage1_bound = 1.0 / sigmoid(voice.stage1_gate)

    # Layer 1: second gain stage over the coupling filter, five copies delayed 0 ... 4 samples.
    for k, (source, extra) in enumerate(STAGE2_SOURCES):
        for step, value in enumerate(coupling):
            conv[1][k, STAGE1[source], tap(step + extra // 2)] = drive2 * value
        constant_gate(1, k)
        # Scaled to unit gain for small signals when the stage runs nearly linear, to [-1, 1]
        # when it clips.
        out[1][STAGE2[k], k, 0] = 1.0 / (gate * np.tanh(drive2))
    bound = float(np.tanh(drive2 * np.sum(np.abs(coupling)) * stage1_bound) / np.tanh(drive2))

    # Layers 2 ... 8: the tone. F - 1 is added onto each copy, with the tanh input kept within
    # LINEAR_REACH for the largest value the copy can hold. The tanh only ever shrinks the change,
    # so the bound grows by at most the change's taps.
    for index, layer in enumerate(TONE_LAYERS):
        change = tone[index].copy()
        change[0] -= 1.0
        scale = LINEAR_REACH / (float(np.sum(np.abs(change))) * bound)
        for k, channel in enumerate(STAGE2):
            for step, value in enumerate(change):
                conv[layer][k, channel, tap(step)] = scale * value
            constant_gate(layer, k)
            out[layer][channel, k, 0] = 1.0 / (gate * scale)
        bound *= 1.0 + float(np.sum(np.abs(change)))

    # Layer 9: the output stage reads each toned copy; the output layer mixes the copies through
    # the five-tap low-pass.
    for k, channel in enumerate(STAGE2):
        conv[OUTPUT_LAYER][k, channel, tap(0)] = drive3
        constant_gate(OUTPUT_LAYER, k)
        net.output_layer.weight.data[0, OUTPUT_LAYER * R + k, 0] = float(lowpass[k])
    return net, fit_error, gate * float(np.tanh(drive3 * bound))


def scale_output(net, voice, unit_bound):
    weights = net.output_layer.weight.data
    if voice.output_peak is not None:
        weights *= voice.output_peak / (float(weights.abs().sum()) * unit_bound)
    else:
        probe = signals.sine(1000.0, RATE // 4, 1e-4)[None]
        gain = rms(korvalin_net.run(net, probe)[0][RATE // 8:]) / rms(probe[0][RATE // 8:])
        weights *= voice.small_signal_gain / gain


def rms(x):
    return float(np.sqrt(np.mean(np.asarray(x, dtype=np.float64) ** 2)))


# Gain staging of the processor with its knobs at their defaults.
DEFAULT_GAIN_DB = 10.0
MAX_GAIN_DB = 20.0
MASTER = 10 ** (-12 / 20)


def chain(net, voice, x, gain_db=DEFAULT_GAIN_DB):
    """Input -> channel gain -> network -> master -> the model's level factor (none when it is 0)."""
    y = korvalin_net.run(net, (x * 10 ** (gain_db / 20)).astype(np.float32)[None])[0] * MASTER
    return y * voice.level_adjust if voice.level_adjust != 0.0 else y


def harmonics(y, frequency, count=10):
    """Amplitudes of the fundamental and its harmonics in a window of whole periods."""
    spectrum = np.abs(np.fft.rfft(y)) * 2 / len(y)
    bin_width = RATE / len(y)
    return [spectrum[int(round(k * frequency / bin_width))] for k in range(1, count + 1)
            if k * frequency < RATE / 2]


def thd(net, voice, amplitude, gain_db=DEFAULT_GAIN_DB, frequency=440.0):
    x = signals.sine(frequency, RATE // 2, amplitude)
    levels = harmonics(chain(net, voice, x, gain_db)[RATE // 4:], frequency)
    return float(np.sqrt(np.sum(np.square(levels[1:]))) / levels[0]), levels


def best_correlation(x, y, max_lag):
    """Largest normalised correlation of y with x delayed by 0 ... max_lag samples."""
    n = len(x) + len(y)
    cross = np.fft.irfft(np.fft.rfft(y, n) * np.conj(np.fft.rfft(x, n)), n)[:max_lag + 1]
    return float(np.max(np.abs(cross)) / (np.linalg.norm(x) * np.linalg.norm(y)))


def phrase(rng, seconds=3.0, peak=0.5):
    """Low notes, a run and a strummed chord, as a guitar might play them."""
    notes = [(82.41, 0), (110.0, 12000), (146.83, 24000), (196.0, 36000), (246.94, 48000),
             (329.63, 60000), (82.41, 84000), (123.47, 84300), (164.81, 84600), (207.65, 84900),
             (246.94, 85200), (329.63, 85500)]
    return signals.guitar_phrase(int(seconds * RATE), rng, notes, peak=peak)


def measure(net, voice, fit_error, unit_bound, rng):
    receptive = net.receptive_field
    print(f"  receptive field {receptive} samples; tone off its target by {fit_error:.1f} dB rms")
    probe_level = 1e-4
    response = {}
    for f in (50, 100, 200, 400, 800, 1000, 2000, 3000, 5000, 8000, 12000, 16000):
        x = signals.sine(f, RATE // 2, probe_level)[None]
        response[f] = rms(korvalin_net.run(net, x)[0][RATE // 4:]) / rms(x[0][RATE // 4:])
    print(f"  network small-signal gain at 1 kHz {response[1000]:.4f}; through the default chain "
          f"{response[1000] * 10 ** (DEFAULT_GAIN_DB / 20) * MASTER * (voice.level_adjust or 1):.3f}")
    print("  small-signal response, dB re 1 kHz: " + ", ".join(
        f"{f} Hz {20 * np.log10(g / response[1000]):+.1f}" for f, g in response.items()))

    for gain_db in (DEFAULT_GAIN_DB, MAX_GAIN_DB):
        row = []
        for amplitude in (0.02, 0.1, 0.3, 0.5):
            distortion, levels = thd(net, voice, amplitude, gain_db)
            row.append(f"{amplitude}: {100 * distortion:.1f}% (out {levels[0]:.3f})")
        print(f"  440 Hz sine THD, gain {gain_db:.0f} dB, input amplitude -> " + "; ".join(row))
    _, levels = thd(net, voice, 0.3)
    print("  harmonics 2..6 of a 0.3 sine at default gain, dB re fundamental: " + ", ".join(
        f"{20 * np.log10(max(a, 1e-12) / levels[0]):.0f}" for a in levels[1:6]))

    x = phrase(rng)
    y = chain(net, voice, x)
    print(f"  guitar phrase, peak 0.5, default knobs: output peak {np.max(np.abs(y)):.3f}, "
          f"rms {rms(y):.3f} (input rms {rms(x):.3f}), mean {np.mean(y):+.2e}, best correlation "
          f"with the input over lags 0..{receptive - 1}: {best_correlation(x, y, receptive - 1):.3f}")
    y_hot = chain(net, voice, x, MAX_GAIN_DB)
    print(f"  same phrase, gain 20 dB: output peak {np.max(np.abs(y_hot)):.3f}, "
          f"rms {rms(y_hot):.3f}, mean {np.mean(y_hot):+.2e}")

    t = np.arange(RATE) / RATE
    stress = {"full-scale phrase": phrase(rng, 2.0, 1.0),
              "white noise +-1": rng.uniform(-1, 1, RATE).astype(np.float32),
              "square 100 Hz": np.sign(np.sin(2 * np.pi * 100 * t)).astype(np.float32),
              "+-1 every sample": np.where(np.arange(RATE) % 2 == 0, 1.0, -1.0).astype(np.float32)}
    for f in (41.0, 82.0, 250.0, 1000.0, 4000.0, 11000.0):
        stress[f"sine {f:.0f} Hz"] = signals.sine(f, RATE, 1.0)
    peaks = {name: float(np.max(np.abs(chain(net, voice, s, MAX_GAIN_DB))))
             for name, s in stress.items()}
    worst = max(peaks, key=peaks.get)
    bound = (float(net.output_layer.weight.abs().sum()) * unit_bound
             + float(net.output_layer.bias.abs().sum())) * MASTER * (voice.level_adjust or 1)
    print(f"  full-scale inputs at gain 20 dB: worst output peak {peaks[worst]:.3f} ({worst}); "
          f"hard bound for any input {bound:.3f}")
    again = chain(net, voice, x)
    print(f"  deterministic: {np.array_equal(again, y)}")


def write_model(net, voice):
    text = korvalin_net.model_to_json(net, voice.level_adjust, weights_as_strings=True)
    assert text.isascii() and "\n" not in text and "\r" not in text
    model = json.loads(text)
    assert len(model["variables"]) == 44
    assert sum(len(v["data"]) for v in model["variables"]) == 7421
    assert all(isinstance(d, str) for v in model["variables"] for d in v["data"])
    reread, level = korvalin_net.model_from_json(text)
    probe = signals.sine(220.0, 4096, 0.5)[None]
    assert level == voice.level_adjust
    assert np.array_equal(korvalin_net.run(reread, probe), korvalin_net.run(net, probe))
    path = RESOURCES / voice.file_name
    path.write_bytes(text.encode("ascii"))
    print(f"  wrote {path.relative_to(ROOT)}: {len(text)} bytes")


def main():
    torch.set_num_threads(1)
    rng = np.random.default_rng(SEED)
    for name, voice in (("clean", CLEAN), ("lead", LEAD)):
        net, fit_error, unit_bound = build(voice, rng)
        scale_output(net, voice, unit_bound)
        print(f"{name} model, level_adjust {voice.level_adjust}")
        write_model(net, voice)
        measure(net, voice, fit_error, unit_bound, np.random.default_rng(SEED + 1))


if __name__ == "__main__":
    main()
