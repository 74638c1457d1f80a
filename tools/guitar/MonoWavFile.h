#pragma once

#include <string>
#include <vector>

/** Writing one channel of samples as a WAV file. */
class MonoWavFile
{
  public:
    /** Writes to path (relative to the working directory): 24-bit integer or 32-bit float samples.
        False if the file cannot be written. */
    static bool write(const std::string& path, const std::vector<float>& samples, double sampleRate,
                      int bits);
};
