#include "PluckedString.h"

#include "SeededRandom.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr double lowE = 82.40689;

// Low strings ring longer: about 7 s on the low E, 1 s two octaves above the high E.
double ringingSeconds(double frequency)
{
    return 7.0 * std::pow(frequency / lowE, -0.7);
}

// Partials near 3 kHz fade much sooner, which is what makes a note go from bright to mellow.
constexpr double brightnessFrequency = 3000.0;
double brightSeconds(double frequency)
{
    return 0.6 * std::pow(frequency / lowE, -0.4);
}

// A fully muted note keeps this share of its ringing times.
constexpr double mutedShare = 0.02;
constexpr double dampedSeconds = 0.04;
constexpr double dampedBrightnessSeconds = 0.01;
constexpr double smoothingSeconds = 0.003;
constexpr double scrape = 0.2;

// The one-pole low-pass (1 - a) / (1 - a z^-1) whose gain at w is `gain`.
double lowpassFor(double gain, double w)
{
    if (gain >= 1.0)
        return 0.0;
    const double g2 = gain * gain;
    const double b = (1.0 - g2 * std::cos(w)) / (1.0 - g2);
    return std::min(0.95, b - std::sqrt(b * b - 1.0));
}
} // namespace

PluckedString::PluckedString(const Pluck& pluck, double rate)
    : sampleRate(rate), frequency(pluck.frequency), pickupPosition(pluck.pickupPosition),
      sustainSeconds(ringingSeconds(pluck.frequency) * (1.0 - (1.0 - mutedShare) * pluck.mute)),
      brightnessSeconds(brightSeconds(pluck.frequency) * (1.0 - (1.0 - mutedShare) * pluck.mute)),
      gainSmoothing(1.0 - std::exp(-1.0 / (smoothingSeconds * rate))),
      tone(Biquad::lowpass(pluck.toneFrequency, pluck.toneQ, rate))
{
    const double period = sampleRate / frequency;
    std::size_t size = 16;
    while (static_cast<double>(size) < period + 8.0)
        size *= 2;
    line.assign(size, 0.0);
    mask = size - 1;

    // One period of the wave the pick launches. Just after a pluck the string's velocity is a pulse as wide
    // as the pick's place along it, whose partials fall as 1/k with nulls where that place is a node;
    // noise adds the pick's scrape. A softer pick rounds it off: one pole of smoothing, run round the
    // period twice so that its end joins its start.
    const auto length = static_cast<std::size_t>(std::lround(period));
    const auto width = std::clamp<std::size_t>(
        static_cast<std::size_t>(std::lround(pluck.pluckPosition * static_cast<double>(length))), 1,
        length - 1);
    SeededRandom random(pluck.seed);
    std::vector<double> shape(length);
    for (std::size_t n = 0; n < length; ++n)
        shape[n] = (n < width ? 1.0 : 0.0) + scrape * (2.0 * random.uniform() - 1.0);
    const double smoothing = std::exp(-2.0 * pi * 500.0 * std::pow(24.0, pluck.hardness) / sampleRate);
    excitation.resize(length);
    double state = 0.0;
    for (int round = 0; round < 2; ++round)
        for (std::size_t n = 0; n < length; ++n)
        {
            state = shape[n] + smoothing * (state - shape[n]);
            excitation[n] = state;
        }

    // Without DC, which the loop would otherwise keep for as long as the note rings.
    double mean = 0.0;
    for (const double value : excitation)
        mean += value / static_cast<double>(length);
    double peak = 0.0;
    for (auto& value : excitation)
    {
        value -= mean;
        peak = std::max(peak, std::abs(value));
    }
    for (auto& value : excitation)
        value /= peak;
    tune();
    loopGain = targetLoopGain;
    lowpassCoefficient = targetLowpassCoefficient;
}

double PluckedString::next()
{
    // The losses follow their settings over a few milliseconds: a hand lands on a string softly, and a
    // sudden change would click.
    loopGain += gainSmoothing * (targetLoopGain - loopGain);
    lowpassCoefficient += gainSmoothing * (targetLowpassCoefficient - lowpassCoefficient);
    const double delayed = past(loopDelay - 1.0);
    lowpassState += (1.0 - lowpassCoefficient) * (delayed - lowpassState);
    double value = loopGain * lowpassState;
    if (excited < excitation.size())
        value += excitation[excited++];
    newest = (newest + 1) & mask;
    line[newest] = value;
    return tone.process(value - past(pickupDelay));
}

void PluckedString::bend(double semitones)
{
    if (semitones == bendSemitones)
        return;
    bendSemitones = semitones;
    tune();
}

void PluckedString::damp()
{
    sustainSeconds = std::min(sustainSeconds, dampedSeconds);
    brightnessSeconds = std::min(brightnessSeconds, dampedBrightnessSeconds);
    // The wave must not jump: the delay stays, and the pitch sags by the heavier filter's delay, as a
    // muted string's does.
    const double delay = loopDelay;
    tune();
    loopDelay = delay;
}

void PluckedString::tune()
{
    const double pitch = frequency * std::pow(2.0, bendSemitones / 12.0);
    const double period = sampleRate / pitch;
    const double w = 2.0 * pi * pitch / sampleRate;
    const double high = 2.0 * pi * std::min(brightnessFrequency, 0.45 * sampleRate) / sampleRate;

    // The low-pass takes, once per period, what the bright partials lose beyond the fundamental.
    const double extraLoss = std::pow(10.0, -3.0 / pitch * (1.0 / brightnessSeconds - 1.0 / sustainSeconds));
    const double a = lowpassFor(extraLoss, high);
    targetLowpassCoefficient = a;
    const double lowpassDelay = std::atan2(a * std::sin(w), 1.0 - a * std::cos(w)) / w;
    const double lowpassGain = (1.0 - a) / std::sqrt(1.0 - 2.0 * a * std::cos(w) + a * a);

    loopDelay = std::max(2.0, period - lowpassDelay);
    targetLoopGain = std::min(0.99999, std::pow(10.0, -3.0 / (sustainSeconds * pitch)) / lowpassGain);
    pickupDelay = std::max(1.0, pickupPosition * period);
}

double PluckedString::past(double delay) const
{
    // Third-order Lagrange interpolation over four neighbours, with the fraction kept in [1, 2) where it
    // is flattest in phase; delay is at least one sample.
    const auto base = static_cast<std::size_t>(delay) - 1;
    const double d = delay - static_cast<double>(base);
    const double h0 = -(d - 1.0) * (d - 2.0) * (d - 3.0) / 6.0;
    const double h1 = d * (d - 2.0) * (d - 3.0) / 2.0;
    const double h2 = -d * (d - 1.0) * (d - 3.0) / 2.0;
    const double h3 = d * (d - 1.0) * (d - 2.0) / 6.0;
    const std::size_t at = newest - base;
    return h0 * line[at & mask] + h1 * line[(at - 1) & mask] + h2 * line[(at - 2) & mask] +
           h3 * line[(at - 3) & mask];
}
