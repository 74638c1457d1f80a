#pragma once

// Measures of a converted signal, in double precision, for the rate bridge's tests and its benchmark: the
// least-squares fit of a sine of known frequency, and levels in dB.

#include <cmath>
#include <cstddef>
#include <vector>

namespace measures
{
constexpr double twoPi = 6.283185307179586;

/** A sine fitted to a stretch of signal: its amplitude, its phase against sin(2 pi f t) at the times the
    fit was given, and the RMS of what is left over (everything that is not that sine). */
struct SineFit
{
    double amplitude;
    double phase;
    double residualRms;
};

/** Fits a sin(w t) + b cos(w t) to samples[0 .. count), where sample n lies at time (n + first) / rate
    seconds: the least-squares solution of the 2 x 2 normal equations. */
inline SineFit fitSine(const float* samples, std::size_t count, double frequency, double rate, double first)
{
    double ss = 0.0, sc = 0.0, cc = 0.0, xs = 0.0, xc = 0.0;
    for (std::size_t n = 0; n < count; ++n)
    {
        const double angle = twoPi * frequency * (static_cast<double>(n) + first) / rate;
        const double s = std::sin(angle), c = std::cos(angle), x = samples[n];
        ss += s * s;
        sc += s * c;
        cc += c * c;
        xs += x * s;
        xc += x * c;
    }
    const double determinant = ss * cc - sc * sc;
    const double a = (xs * cc - xc * sc) / determinant;
    const double b = (xc * ss - xs * sc) / determinant;
    double residual = 0.0;
    for (std::size_t n = 0; n < count; ++n)
    {
        const double angle = twoPi * frequency * (static_cast<double>(n) + first) / rate;
        const double error = samples[n] - (a * std::sin(angle) + b * std::cos(angle));
        residual += error * error;
    }
    return {std::hypot(a, b), std::atan2(b, a), std::sqrt(residual / static_cast<double>(count))};
}

inline double rms(const float* samples, std::size_t count)
{
    double sum = 0.0;
    for (std::size_t n = 0; n < count; ++n)
        sum += static_cast<double>(samples[n]) * samples[n];
    return std::sqrt(sum / static_cast<double>(count));
}

/** A level against a sine of the given amplitude, in dB; -200 for silence. */
inline double dbAgainstSine(double rmsLevel, double amplitude)
{
    return rmsLevel > 0.0 ? 20.0 * std::log10(rmsLevel / (amplitude / std::sqrt(2.0))) : -200.0;
}

/** A sine of amplitude at frequency, sampled at rate from sample first on. */
inline std::vector<float> sine(double frequency, double rate, std::size_t count, double amplitude,
                               double first = 0.0)
{
    std::vector<float> samples(count);
    for (std::size_t n = 0; n < count; ++n)
        samples[n] = static_cast<float>(
            amplitude * std::sin(twoPi * frequency * (static_cast<double>(n) + first) / rate));
    return samples;
}
} // namespace measures
