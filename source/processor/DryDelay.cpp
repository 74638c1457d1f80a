/*
 * Delays audio in place with one ring buffer per channel, as long as the delay. prepare() sizes
 * and silences the rings, and process() exchanges each sample with the slot it reaches, from a
 * position that all channels share and that carries over between blocks.
 */
#include "DryDelay.h"

#include <algorithm>

void DryDelay::prepare(int channels, int samples)
{
    length = std::max(samples, 0);
    position = 0;
    lines.assign(static_cast<size_t>(std::max(channels, 0)),
                 std::vector<float>(static_cast<size_t>(length), 0.0f));
}

void DryDelay::process(juce::AudioBuffer<float>& buffer) noexcept
{
    if (length == 0)
        return;
    const int channels = std::min(buffer.getNumChannels(), static_cast<int>(lines.size()));
    int at = position;
    for (int channel = 0; channel < channels; ++channel)
    {
        float* samples = buffer.getWritePointer(channel);
        float* line = lines[static_cast<size_t>(channel)].data();
        at = position;
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            // The slot gives back what went in length samples ago and takes the new sample: with
            // length 3, the input 1 2 3 4 leaves as 0 0 0 1.
            std::swap(samples[i], line[at]);
            if (++at == length)
                at = 0;
        }
    }
    position = at;
}
