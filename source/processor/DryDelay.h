#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

/** Delays every channel of the blocks it is given by a fixed number of samples: what a bypassed plug-in
    plays, so that the host's latency compensation lines its dry signal up as it does the processed one.
    0 samples leaves the blocks untouched. */
class DryDelay
{
  public:
    /** Off the audio thread: delays up to `channels` channels by `samples`; the delay starts silent. */
    void prepare(int channels, int samples);

    /** Audio thread: delays the buffer's channels (up to those prepared) in place. Allocates nothing. */
    void process(juce::AudioBuffer<float>& buffer) noexcept;

  private:
    int length = 0;
    int position = 0;
    std::vector<std::vector<float>> lines;
};
