#pragma once

#include <cstddef>
#include <vector>

/** A plucked string after Karplus and Strong: a burst of noise circulating in a delay line one period
    long, averaged at each pass so the high harmonics die away first, as on a guitar string. */
class PluckedString
{
  public:
    /** frequency in Hz at the given sample rate; seed makes each pluck's noise burst reproducible. */
    PluckedString(double frequency, double sampleRate, unsigned seed, float brightness);

    /** The next output sample. */
    float next();

    /** Damps the string (a palm mute or the end of a note): it dies away within a few periods. */
    void damp();

  private:
    std::vector<float> line;
    std::size_t position = 0;
    float decay;
};
