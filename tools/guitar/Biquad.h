#pragma once

/** A second-order filter section after the audio-EQ cookbook, in double precision so that corners far
    below the sample rate (a 10 Hz high-pass) stay accurate. */
class Biquad
{
  public:
    static Biquad lowpass(double frequency, double q, double sampleRate);
    static Biquad highpass(double frequency, double q, double sampleRate);

    /** The next output for the next input sample. */
    double process(double input);

  private:
    Biquad(double numerator0, double numerator1, double numerator2, double a0, double denominator1,
           double denominator2);

    double b0, b1, b2, a1, a2;
    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
};
