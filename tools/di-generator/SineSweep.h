#pragma once

#include <vector>

/** A logarithmic sine sweep: every frequency between its ends, each octave for the same time. */
class SineSweep
{
  public:
    SineSweep(double lowFrequency, double highFrequency, double seconds, double amplitude);

    /** The sweep, faded in and out over 10 ms so that it starts and stops without a click. */
    std::vector<float> render(double sampleRate) const;

  private:
    double low;
    double high;
    double seconds;
    double amplitude;
};
