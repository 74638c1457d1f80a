/*
 * Builds low-pass and high-pass coefficients and runs them over a signal one sample at a time. The
 * last two inputs and outputs are kept between calls, so a filter serves one continuous signal.
 */
#include "Biquad.h"

#include <cmath>

namespace
{
constexpr double pi = 3.14159265358979323846;
}

Biquad Biquad::lowpass(double frequency, double q, double sampleRate)
{
    const double w = 2.0 * pi * frequency / sampleRate;
    const double alpha = std::sin(w) / (2.0 * q);
    const double c = std::cos(w);
    // Gain is 1 at zero frequency and q at the corner.
    return Biquad((1.0 - c) / 2.0, 1.0 - c, (1.0 - c) / 2.0, 1.0 + alpha, -2.0 * c, 1.0 - alpha);
}

Biquad Biquad::highpass(double frequency, double q, double sampleRate)
{
    const double w = 2.0 * pi * frequency / sampleRate;
    const double alpha = std::sin(w) / (2.0 * q);
    const double c = std::cos(w);
    // Gain is 1 at half the sample rate and q at the corner.
    return Biquad((1.0 + c) / 2.0, -(1.0 + c), (1.0 + c) / 2.0, 1.0 + alpha, -2.0 * c, 1.0 - alpha);
}

Biquad::Biquad(double numerator0, double numerator1, double numerator2, double a0, double denominator1,
               double denominator2)
    : b0(numerator0 / a0), b1(numerator1 / a0), b2(numerator2 / a0), a1(denominator1 / a0),
      a2(denominator2 / a0)
{
}

double Biquad::process(double input)
{
    const double output = b0 * input + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
    // The older value moves first, or x1 would be lost before x2 takes it.
    x2 = x1;
    x1 = input;
    y2 = y1;
    y1 = output;
    return output;
}
