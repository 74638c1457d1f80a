/*
 * Computes a sweep sample by sample from a closed formula for the phase, so no rounding error
 * builds up along its length.
 */
#include "SineSweep.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr double fadeSeconds = 0.01;
} // namespace

SineSweep::SineSweep(double lowFrequency, double highFrequency, double length, double level)
    : low(lowFrequency), high(highFrequency), seconds(length), amplitude(level)
{
}

std::vector<float> SineSweep::render(double sampleRate) const
{
    const auto length = static_cast<std::size_t>(std::llround(seconds * sampleRate));
    const double logRatio = std::log(high / low);
    std::vector<float> samples(length);
    for (std::size_t n = 0; n < length; ++n)
    {
        const double t = static_cast<double>(n) / sampleRate;
        // The integral of the frequency low * (high / low)^(t / seconds). From 20 to 20000 Hz it
        // passes 632 Hz halfway. The two ends must differ, or logRatio is zero.
        const double phase = 2.0 * pi * low * seconds / logRatio * (std::exp(t / seconds * logRatio) - 1.0);
        const double edge = std::min(t, seconds - t) / fadeSeconds;
        // A raised cosine: 5 ms from either end edge is 0.5 and so is the fade.
        const double fade = edge >= 1.0 ? 1.0 : 0.5 - 0.5 * std::cos(pi * std::max(0.0, edge));
        samples[n] = static_cast<float>(amplitude * fade * std::sin(phase));
    }
    return samples;
}
