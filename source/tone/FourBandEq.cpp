#include "FourBandEq.h"

#include <cmath>

namespace
{
struct OnePole
{
    float b0;
    float a1;

    // The addition of a tiny constant keeps the memory out of the denormal range.
    float run(float input, float& memory, float antiDenormal) const noexcept
    {
        memory = (b0 * input - a1 * memory) + antiDenormal;
        return memory;
    }
};

void coefficientsFor(int frequency, double rate, float pi, float& a, float& b0, float& a1)
{
    a = static_cast<float>(std::exp(frequency * (static_cast<double>(pi) * -2.0) / rate));
    b0 = static_cast<float>(1.0 - static_cast<double>(a));
    a1 = -a;
}

void clearIfNotFinite(float& memory) noexcept
{
    if (!std::isfinite(memory))
        memory = 0.0f;
}
} // namespace

FourBandEq::FourBandEq()
{
    setSampleRate(defaultSampleRate);
    setGains(0.0f, 0.0f, 0.0f, 0.0f);
}

void FourBandEq::setSampleRate(double rate)
{
    // The coefficients change only here, while nothing processes; only the four factors are published to
    // the audio thread while it runs.
    sampleRate = rate;
    coefficientsFor(highSplitHz, sampleRate, pi, highA, highB0, highA1);
    coefficientsFor(midSplitHz, sampleRate, pi, midA, midB0, midA1);
    coefficientsFor(lowSplitHz, sampleRate, pi, lowA, lowB0, lowA1);
}

void FourBandEq::setGains(float bass, float middle, float treble, float presence)
{
    bassGain.store(std::exp(bass / gainScale), std::memory_order_relaxed);
    middleGain.store(std::exp(middle / gainScale), std::memory_order_relaxed);
    trebleGain.store(std::exp(treble / gainScale), std::memory_order_relaxed);
    presenceGain.store(std::exp(presence / gainScale), std::memory_order_relaxed);
}

void FourBandEq::process(juce::AudioBuffer<float>& buffer, int numSamples, int numChannels)
{
    numSamples = juce::jmin(numSamples, buffer.getNumSamples());
    numChannels = juce::jmin(numChannels, buffer.getNumChannels(), maxChannels);
    if (numSamples <= 0 || numChannels <= 0)
        return;

    const OnePole low{lowB0, lowA1};
    const OnePole mid{midB0, midA1};
    const OnePole high{highB0, highA1};
    const float bass = bassGain.load(std::memory_order_relaxed);
    const float middle = middleGain.load(std::memory_order_relaxed);
    const float treble = trebleGain.load(std::memory_order_relaxed);
    const float presence = presenceGain.load(std::memory_order_relaxed);

    for (int channel = 0; channel < numChannels; ++channel)
    {
        // Local copies, which stay in registers: the samples could alias the members.
        auto& channelMemories = memories[static_cast<size_t>(channel)];
        float midLowpass = channelMemories.midLowpass;
        float trebleLowpass = channelMemories.trebleLowpass;
        float bassLowpass = channelMemories.bassLowpass;
        float* samples = buffer.getWritePointer(channel);
        for (int i = 0; i < numSamples; ++i)
        {
            const float x = samples[i];
            const float m = mid.run(x, midLowpass, antiDenormal);
            const float hp = x - m;
            const float l = low.run(m, bassLowpass, antiDenormal);
            const float h = high.run(hp, trebleLowpass, antiDenormal);
            samples[i] = (((m - l) * middle + l * bass) + h * treble) + (hp - h) * presence;
        }

        // A single non-finite input would otherwise poison the memories for the rest of the instance's life.
        clearIfNotFinite(midLowpass);
        clearIfNotFinite(bassLowpass);
        clearIfNotFinite(trebleLowpass);
        channelMemories = {midLowpass, trebleLowpass, bassLowpass};
    }
}
