#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

// Signals the plug-in's tests play.
namespace testsignals
{
/** Uniform noise in -0.5 .. 0.5 on every channel, the same for the same seed. */
inline juce::AudioBuffer<float> noise(int channels, int samples, juce::int64 seed)
{
    juce::AudioBuffer<float> buffer(channels, samples);
    juce::Random random(seed);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            buffer.setSample(c, i, random.nextFloat() - 0.5f);
    return buffer;
}
} // namespace testsignals
