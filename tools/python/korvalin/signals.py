"""Test signals: plucked guitar-like notes and sines, float32, deterministic for a given seed."""

import numpy as np

SAMPLE_RATE = 48000


def pluck(frequency, samples, rng, decay=6.0, brightness=0.55):
    """One plucked note: harmonics whose level falls with their number and whose decay is faster
    the higher they are, a slight inharmonic stretch, and a short attack."""
    t = np.arange(samples) / SAMPLE_RATE
    note = np.zeros(samples)
    for k in range(1, 16):
        f = frequency * k * np.sqrt(1.0 + 1e-4 * k * k)
        if f >= 0.45 * SAMPLE_RATE:
            break
        level = brightness ** (k - 1) * (0.6 + 0.4 * rng.random())
        note += level * np.exp(-decay * (1.0 + 0.35 * k) * t) * np.sin(
            2 * np.pi * f * t + rng.uniform(0, 2 * np.pi))
    attack = np.minimum(1.0, t * SAMPLE_RATE / 24.0)
    return note * attack


def guitar_phrase(samples, rng, notes, peak=0.5, noise=0.003):
    """Notes given as (frequency, start sample) pairs, summed, with a little noise, scaled to `peak`."""
    signal = np.zeros(samples)
    for frequency, start in notes:
        signal[start:] += pluck(frequency, samples - start, rng)
    signal += noise * rng.standard_normal(samples)
    signal -= signal.mean()
    return (peak * signal / np.max(np.abs(signal))).astype(np.float32)


def sine(frequency, samples, amplitude):
    t = np.arange(samples) / SAMPLE_RATE
    return (amplitude * np.sin(2 * np.pi * frequency * t)).astype(np.float32)
