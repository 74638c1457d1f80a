#pragma once

// Impulse responses and signals made here, for the cabinet's tests and benchmark: a speaker cabinet as a
// few damped resonances (the cone's low resonance, its break-up peaks) over a low-passed noise tail.

#include "cabinet/Cabinet.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <random>
#include <vector>

namespace cabfixtures
{
using Channels = std::vector<std::vector<float>>;

/** One channel of a synthesised cabinet response of `length` samples at `rate` Hz. Its first sample is its
    loudest, and its tail decays by 60 dB over the whole length, so it stays above -90 dB of the peak to its
    last sample. Channels of one seed and different `microphone` values differ as two microphones on one
    cabinet do. */
inline std::vector<float> cabinetResponse(double rate, std::size_t length, unsigned seed, int microphone = 0)
{
    struct Resonance
    {
        double frequency, decay, gain;
    };
    const double shift = 1.0 + 0.07 * microphone;
    const Resonance resonances[] = {{110.0, 40.0, 0.5},
                                    {1200.0 * shift, 300.0, 0.35},
                                    {2600.0 * shift, 500.0, 0.3},
                                    {4100.0 / shift, 900.0, 0.2}};
    std::mt19937 random(seed + 7919u * static_cast<unsigned>(microphone));
    std::normal_distribution<double> noise(0.0, 1.0);
    std::vector<float> response(length);
    const double tailDecay = std::log(1000.0) / static_cast<double>(length);
    const double smoothing = std::exp(-2.0 * M_PI * 5000.0 / rate);
    double lowPassed = 0.0;
    for (std::size_t n = 0; n < length; ++n)
    {
        const double t = static_cast<double>(n) / rate;
        double value = n == 0 ? 0.9 : 0.0; // the direct sound's edge
        for (const Resonance& r : resonances)
            value +=
                r.gain * std::exp(-r.decay * t) * std::sin(2.0 * M_PI * r.frequency * t + 0.3 * microphone);
        lowPassed = smoothing * lowPassed + (1.0 - smoothing) * noise(random);
        value += 0.05 * std::exp(-tailDecay * static_cast<double>(n)) * lowPassed;
        response[n] = static_cast<float>(value);
    }
    return response;
}

/** Guitar-like material: decaying plucked notes with harmonics, a new one every quarter second. */
inline std::vector<float> plucks(double rate, std::size_t length, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> pitch(82.4, 660.0);
    std::vector<float> signal(length, 0.0f);
    const auto noteLength = static_cast<std::size_t>(rate / 4.0);
    for (std::size_t start = 0; start < length; start += noteLength)
    {
        const double f0 = pitch(random);
        for (std::size_t n = start; n < std::min(length, start + 4 * noteLength); ++n)
        {
            const double t = static_cast<double>(n - start) / rate;
            double value = 0.0;
            for (int k = 1; k <= 6; ++k)
                value += std::sin(2.0 * M_PI * k * f0 * t) * std::exp(-t * (4.0 + 2.0 * k)) / k;
            signal[n] += static_cast<float>(0.3 * value);
        }
    }
    return signal;
}

/** Runs a mono signal through the cabinet in blocks whose lengths cycle through `blocks`, with numOutputs
    output channels; returns each output channel. Channels the cabinet leaves to its caller get channel 0,
    as the processor copies it. */
inline Channels run(Cabinet& cabinet, const std::vector<float>& input, const std::vector<int>& blocks,
                    int numOutputs = 2)
{
    Channels out(static_cast<std::size_t>(numOutputs), std::vector<float>(input.size()));
    std::size_t start = 0;
    for (std::size_t b = 0; start < input.size(); ++b)
    {
        const auto count =
            std::min(static_cast<std::size_t>(blocks[b % blocks.size()]), input.size() - start);
        std::copy_n(input.begin() + static_cast<std::ptrdiff_t>(start), count,
                    out[0].begin() + static_cast<std::ptrdiff_t>(start));
        float* channels[] = {out[0].data() + start, numOutputs > 1 ? out[1].data() + start : nullptr};
        const int written = cabinet.process(channels, numOutputs, static_cast<int>(count));
        for (int c = written; c < numOutputs; ++c)
            std::copy_n(channels[0], count, channels[c]);
        start += count;
    }
    return out;
}
} // namespace cabfixtures
