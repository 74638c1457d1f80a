#include "tone/FourBandEq.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>

namespace
{
constexpr double rate = 44100.0; // the equaliser's coefficients are those of this rate
constexpr double twoPi = 6.283185307179586;

juce::AudioBuffer<float> sine(double frequency, int samples, int channels = 1)
{
    juce::AudioBuffer<float> buffer(channels, samples);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            buffer.setSample(c, i, static_cast<float>(0.25 * std::sin(twoPi * frequency * i / rate)));
    return buffer;
}

// Gain in dB of a steady sine, measured over the second half of one second.
double gainDb(FourBandEq& eq, double frequency)
{
    const int samples = static_cast<int>(rate);
    const auto input = sine(frequency, samples);
    auto output = input;
    eq.process(output, samples, 1);
    const int half = samples / 2;
    return juce::Decibels::gainToDecibels(output.getRMSLevel(0, half, half) /
                                          input.getRMSLevel(0, half, half));
}

// The equaliser's frequency response in closed form, from the one-pole transfer function
// (1 - a) / (1 - a z^-1) of each split and the way the bands are formed from them.
double analyticGainDb(double frequency, double bass, double middle, double treble, double presence)
{
    const auto z1 = std::polar(1.0, -twoPi * frequency / rate);
    const auto lowPass = [&](double a) { return (1.0 - a) / (1.0 - a * z1); };
    const auto mid = lowPass(0.75205058), low = lowPass(0.97190696) * mid;
    const auto highPass = 1.0 - mid, high = lowPass(0.49047583) * highPass;
    const auto factor = [](double v) { return std::exp2(v / 6.0); };
    const auto response = factor(bass) * low + factor(middle) * (mid - low) + factor(treble) * high +
                          factor(presence) * (highPass - high);
    return 20.0 * std::log10(std::abs(response));
}

juce::AudioBuffer<float> noise(int channels, int samples, juce::int64 seed)
{
    juce::AudioBuffer<float> buffer(channels, samples);
    juce::Random random(seed);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            buffer.setSample(c, i, random.nextFloat() * 2.0f - 1.0f);
    return buffer;
}

float maxDifference(const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    float worst = 0.0f;
    for (int c = 0; c < a.getNumChannels(); ++c)
        for (int i = 0; i < a.getNumSamples(); ++i)
            worst = std::max(worst, std::abs(a.getSample(c, i) - b.getSample(c, i)));
    return worst;
}
} // namespace

TEST(FourBandEq, UsesTheOnePoleCoefficientsOf44100Hz)
{
    const FourBandEq eq;
    EXPECT_NEAR(eq.getLowA(), 0.97190696f, 1e-8f);
    EXPECT_NEAR(eq.getMidA(), 0.75205058f, 1e-8f);
    EXPECT_NEAR(eq.getHighA(), 0.49047583f, 1e-8f);
}

TEST(FourBandEq, FlatSettingsGiveBackTheInput)
{
    FourBandEq eq;
    const auto input = noise(2, 4096, 1);
    auto output = input;
    eq.process(output, 4096, 2);
    EXPECT_LT(maxDifference(input, output), 1e-6f);
}

TEST(FourBandEq, BassPlusSixDoublesLowNotesAndLeavesHighOnesAlone)
{
    // A first-order split still lets part of 50 Hz into the middle band: 5.81 dB there, not 6.02.
    FourBandEq eq;
    eq.setGains(6.0f, 0.0f, 0.0f, 0.0f);
    EXPECT_NEAR(gainDb(eq, 30.0), 6.02, 0.1);
    EXPECT_NEAR(gainDb(eq, 50.0), 6.02, 0.25);
    EXPECT_NEAR(gainDb(eq, 8000.0), 0.0, 0.2);
}

TEST(FourBandEq, SineGainsFollowTheFiltersTransferFunction)
{
    const struct
    {
        float bass, middle, treble, presence;
    } settings[] = {{6, 0, 0, 0}, {0, 6, 0, 0}, {0, 0, 6, 0}, {0, 0, 0, 6}, {-8, 4, -2, 10}};
    for (const auto& s : settings)
        for (const double frequency : {50.0, 200.0, 630.0, 2000.0, 3200.0, 5000.0, 8000.0, 16000.0})
        {
            FourBandEq eq;
            eq.setGains(s.bass, s.middle, s.treble, s.presence);
            EXPECT_NEAR(gainDb(eq, frequency),
                        analyticGainDb(frequency, s.bass, s.middle, s.treble, s.presence), 0.02)
                << frequency << " Hz with " << s.bass << ", " << s.middle << ", " << s.treble << ", "
                << s.presence;
        }
}

TEST(FourBandEq, DirectCurrentWithBassMinusSixSettlesAtHalf)
{
    FourBandEq eq;
    eq.setGains(-6.0f, 0.0f, 0.0f, 0.0f);
    juce::AudioBuffer<float> buffer(1, 44100);
    for (int i = 0; i < buffer.getNumSamples(); ++i)
        buffer.setSample(0, i, 1.0f);
    eq.process(buffer, buffer.getNumSamples(), 1);
    EXPECT_NEAR(buffer.getSample(0, 44099), 0.5f, 0.005f);
}

TEST(FourBandEq, SecondChannelStartsFromTheMemoriesTheFirstLeft)
{
    FourBandEq eq;
    eq.setGains(6.0f, -3.0f, 2.0f, 4.0f);
    auto buffer = sine(440.0, 256, 2);
    eq.process(buffer, 256, 2);
    EXPECT_NE(buffer.getSample(0, 0), buffer.getSample(1, 0));
    EXPECT_NE(buffer.getSample(0, 1), buffer.getSample(1, 1));
}

TEST(FourBandEq, ZeroChannelsOrZeroSamplesChangeNothing)
{
    FourBandEq eq, fresh;
    eq.setGains(6.0f, 3.0f, -3.0f, 2.0f);
    fresh.setGains(6.0f, 3.0f, -3.0f, 2.0f);
    const auto input = noise(1, 512, 2);

    auto untouched = input;
    eq.process(untouched, 0, 1);
    eq.process(untouched, 512, 0);
    EXPECT_EQ(maxDifference(untouched, input), 0.0f);

    // The memories did not move either: the next block comes out as from a fresh equaliser.
    auto a = input, b = input;
    eq.process(a, 512, 1);
    fresh.process(b, 512, 1);
    EXPECT_EQ(maxDifference(a, b), 0.0f);
}

TEST(FourBandEq, RecoversFromANonFiniteSampleAtTheNextBlock)
{
    for (const float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()})
    {
        FourBandEq eq;
        auto poisoned = sine(440.0, 256);
        poisoned.setSample(0, 100, bad);
        eq.process(poisoned, 256, 1);

        auto next = sine(440.0, 256);
        eq.process(next, 256, 1);
        for (int i = 0; i < 256; ++i)
            ASSERT_TRUE(std::isfinite(next.getSample(0, i))) << "sample " << i;
        EXPECT_GT(next.getMagnitude(0, 0, 256), 0.1f);
    }
}
