#include "tone/FourBandEq.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <string>
#include <vector>

namespace
{
constexpr double rate = 44100.0; // the equaliser's rate until it is told another
constexpr double twoPi = 6.283185307179586;

juce::AudioBuffer<float> sine(double frequency, int samples, int channels = 1, double sampleRate = rate)
{
    juce::AudioBuffer<float> buffer(channels, samples);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            buffer.setSample(c, i, static_cast<float>(0.25 * std::sin(twoPi * frequency * i / sampleRate)));
    return buffer;
}

// Gain in dB of a steady sine at the equaliser's rate, measured over the second half of one second.
double gainDb(FourBandEq& eq, double frequency)
{
    const double sampleRate = eq.getSampleRate();
    const int samples = static_cast<int>(sampleRate);
    const auto input = sine(frequency, samples, 1, sampleRate);
    auto output = input;
    eq.process(output, samples, 1);
    const int half = samples / 2;
    return juce::Decibels::gainToDecibels(output.getRMSLevel(0, half, half) /
                                          input.getRMSLevel(0, half, half));
}

// The equaliser's frequency response in closed form, from the one-pole transfer function
// (1 - a) / (1 - a z^-1) of each split and the way the bands are formed from them. At 44.1 kHz the
// coefficients are the tone stack's published ones; at another rate each is e^(-2 pi f / rate) of its split.
double analyticGainDb(double frequency, double bass, double middle, double treble, double presence,
                      double sampleRate = rate)
{
    const auto z1 = std::polar(1.0, -twoPi * frequency / sampleRate);
    const auto lowPass = [&](double a) { return (1.0 - a) / (1.0 - a * z1); };
    const auto at = [&](double split, double published)
    { return sampleRate == rate ? published : std::exp(-twoPi * split / sampleRate); };
    const auto mid = lowPass(at(2000.0, 0.75205058)), low = lowPass(at(200.0, 0.97190696)) * mid;
    const auto highPass = 1.0 - mid, high = lowPass(at(5000.0, 0.49047583)) * highPass;
    const auto factor = [](double v) { return std::exp2(v / 6.0); };
    const auto response = factor(bass) * low + factor(middle) * (mid - low) + factor(treble) * high +
                          factor(presence) * (highPass - high);
    return 20.0 * std::log10(std::abs(response));
}

// Samples lie in [-1, 1), and a given seed repeats the same signal on each run.
juce::AudioBuffer<float> noise(int channels, int samples, juce::int64 seed)
{
    juce::AudioBuffer<float> buffer(channels, samples);
    juce::Random random(seed);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            buffer.setSample(c, i, random.nextFloat() * 2.0f - 1.0f);
    return buffer;
}

// The equaliser written out sample by sample as the tone stack is defined, for one channel: three
// one-pole low-passes y = (b0 u - a1 y) + 1e-29 with the 44100 Hz coefficients, and the four bands summed.
std::vector<float> literalEqualiser(const float* input, int length, const float (&gains)[4])
{
    const auto coefficients = [](int frequency, float& b0, float& a1)
    {
        // The mix of float and double is part of the definition. The tests compare bit for bit, so
        // computing this wholly in one type could change the last bit and break them. For 200 Hz
        // the result is 0.97190696.
        const auto a =
            static_cast<float>(std::exp(frequency * (static_cast<double>(3.1415925f) * -2.0) / 44100));
        b0 = static_cast<float>(1.0 - static_cast<double>(a));
        a1 = -a;
    };
    float lowB0, lowA1, midB0, midA1, highB0, highA1;
    coefficients(200, lowB0, lowA1);
    coefficients(2000, midB0, midA1);
    coefficients(5000, highB0, highA1);
    float factors[4];
    for (int k = 0; k < 4; ++k)
        factors[k] = std::exp(gains[k] / 8.65617f);

    std::vector<float> output(static_cast<size_t>(length));
    float mid = 0.0f, bass = 0.0f, treble = 0.0f;
    for (int i = 0; i < length; ++i)
    {
        const float x = input[i];
        // The order matters: hp and bass both use the mid value of this same sample. The added
        // 1e-29 keeps a decaying memory out of the denormal range; with silent input, mid settles
        // near 1e-29 / 0.248 = 4e-29 instead of shrinking on.
        mid = (midB0 * x - midA1 * mid) + 1e-29f;
        const float hp = x - mid;
        bass = (lowB0 * mid - lowA1 * bass) + 1e-29f;
        treble = (highB0 * hp - highA1 * treble) + 1e-29f;
        // Float addition is not associative, so this grouping has to stay as it is for the exact
        // comparisons to hold.
        output[static_cast<size_t>(i)] =
            (((mid - bass) * factors[1] + bass * factors[0]) + treble * factors[2]) +
            (hp - treble) * factors[3];
    }
    return output;
}

// Buffer b must have at least the channels and samples of a, whose size sets the loops.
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
    // Neighbouring floats at this size are at least 3e-8 apart, so a tolerance of 1e-8 accepts
    // just the one float that the literal rounds to.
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
    // The bands add up to mid + hp, which is the input again, but each split and sum rounds, so
    // equality would be too strict.
    EXPECT_LT(maxDifference(input, output), 1e-6f);
}

TEST(FourBandEq, BassPlusSixDoublesLowNotesAndLeavesHighOnesAlone)
{
    // A first-order split still lets part of 50 Hz into the middle band: 5.81 dB there, not 6.02.
    FourBandEq eq;
    eq.setGains(6.0f, 0.0f, 0.0f, 0.0f);
    // One equaliser serves all three measurements. Memories left by the previous sine are gone
    // before the measured half begins.
    EXPECT_NEAR(gainDb(eq, 30.0), 6.02, 0.1);
    EXPECT_NEAR(gainDb(eq, 50.0), 6.02, 0.25);
    EXPECT_NEAR(gainDb(eq, 8000.0), 0.0, 0.2);
}

TEST(FourBandEq, SineGainsFollowTheFiltersTransferFunction)
{
    const struct
    {
        // Each band is first raised alone, then all four are moved together with mixed signs,
        // which would reveal a swapped or shared factor.
        float bass, middle, treble, presence;
    } settings[] = {{6, 0, 0, 0}, {0, 6, 0, 0}, {0, 0, 6, 0}, {0, 0, 0, 6}, {-8, 4, -2, 10}};
    for (const auto& s : settings)
        for (const double frequency : {50.0, 200.0, 630.0, 2000.0, 3200.0, 5000.0, 8000.0, 16000.0})
        {
            FourBandEq eq;
            eq.setGains(s.bass, s.middle, s.treble, s.presence);
            // The tolerance of 0.02 dB allows an error of about 0.23 percent in amplitude.
            EXPECT_NEAR(gainDb(eq, frequency),
                        analyticGainDb(frequency, s.bass, s.middle, s.treble, s.presence), 0.02)
                << frequency << " Hz with " << s.bass << ", " << s.middle << ", " << s.treble << ", "
                << s.presence;
        }
}

TEST(FourBandEq, KeepsItsSplitsAt200_2000And5000HzAtTheRateItRunsAt)
{
    // At each rate the sines follow the transfer function designed for that rate. Against 44.1 kHz: at
    // 48 kHz the response stays within 0.15 dB up to the top split, and at every rate within 0.12 dB up to
    // the bass split; nearer the upper splits the one-pole's shape around its corner depends on the rate
    // (up to 0.9 dB at 96 kHz and 1.4 dB at 192 kHz at 5 kHz, by the transfer functions). With the 44.1 kHz
    // coefficients, 96 kHz put the splits at 435, 4354 and 10884 Hz.
    const struct
    {
        float bass, middle, treble, presence;
    } settings[] = {{6, 0, 0, 0}, {0, 6, 0, 0}, {0, 0, 6, 0}, {0, 0, 0, 6}, {-8, 4, -2, 10}};
    for (const double sampleRate : {22050.0, 48000.0, 88200.0, 96000.0, 192000.0})
        for (const auto& s : settings)
            for (const double frequency : {50.0, 200.0, 630.0, 2000.0, 3200.0, 5000.0, 8000.0})
            {
                if (frequency > 0.45 * sampleRate)
                    continue;
                FourBandEq eq, at44100;
                eq.setSampleRate(sampleRate);
                eq.setGains(s.bass, s.middle, s.treble, s.presence);
                at44100.setGains(s.bass, s.middle, s.treble, s.presence);
                const double gain = gainDb(eq, frequency);
                const auto where = std::to_string(frequency) + " Hz at " + std::to_string(sampleRate) +
                                   " Hz with " + std::to_string(s.bass) + ", " + std::to_string(s.middle) +
                                   ", " + std::to_string(s.treble) + ", " + std::to_string(s.presence);
                EXPECT_NEAR(
                    gain, analyticGainDb(frequency, s.bass, s.middle, s.treble, s.presence, sampleRate), 0.02)
                    << where;
                if (frequency <= 200.0 || (sampleRate == 48000.0 && frequency <= 5000.0))
                {
                    EXPECT_NEAR(gain, gainDb(at44100, frequency), frequency <= 200.0 ? 0.12 : 0.15) << where;
                }
            }
}

TEST(FourBandEq, BackAt44100HzUsesItsOwnCoefficientsAgain)
{
    FourBandEq eq;
    eq.setSampleRate(48000.0);
    EXPECT_NE(eq.getMidA(), 0.75205058f);
    eq.setSampleRate(44100.0);
    const FourBandEq fresh;
    EXPECT_EQ(eq.getLowA(), fresh.getLowA());
    EXPECT_EQ(eq.getMidA(), fresh.getMidA());
    EXPECT_EQ(eq.getHighA(), fresh.getHighA());
}

TEST(FourBandEq, DirectCurrentWithBassMinusSixSettlesAtHalf)
{
    FourBandEq eq;
    eq.setGains(-6.0f, 0.0f, 0.0f, 0.0f);
    juce::AudioBuffer<float> buffer(1, 44100);
    for (int i = 0; i < buffer.getNumSamples(); ++i)
        buffer.setSample(0, i, 1.0f);
    eq.process(buffer, buffer.getNumSamples(), 1);
    // At 0 Hz both low-passes settle at 1, so hp and the two upper bands become 0, mid - bass
    // becomes 0, and the bass factor of 0.5 is all that remains.
    EXPECT_NEAR(buffer.getSample(0, 44099), 0.5f, 0.005f);
}

TEST(FourBandEq, MonoFollowsTheLiteralPerSampleFormBitForBit)
{
    const float gains[] = {8.0f, -3.0f, -8.0f, 5.0f};
    const auto input = noise(1, 4096, 3);
    FourBandEq eq;
    eq.setGains(gains[0], gains[1], gains[2], gains[3]);
    auto output = input;
    for (int start = 0; start < 4096; start += 64)
    {
        // The block is a view into output's own samples, so processing it writes the result in
        // place. One equaliser handles all 64 blocks and must carry its memories across their
        // borders.
        juce::AudioBuffer<float> block(output.getArrayOfWritePointers(), 1, start, 64);
        eq.process(block, 64, 1);
    }
    const auto expected = literalEqualiser(input.getReadPointer(0), 4096, gains);
    for (int i = 0; i < 4096; ++i)
        ASSERT_EQ(output.getSample(0, i), expected[static_cast<size_t>(i)]) << "sample " << i;
}

TEST(FourBandEq, EachChannelKeepsItsOwnMemoriesWhateverTheBlockSize)
{
    // A left-only guitar on a stereo track, and a mono guitar fed to both channels as hosts do: each
    // channel must come out as it would alone in one long block, with no step at block starts.
    const float gains[] = {8.0f, -3.0f, -8.0f, 5.0f};
    constexpr int length = 4096;
    const auto guitar = sine(220.0, length);
    const auto silence = std::vector<float>(length, 0.0f);
    const auto expected = literalEqualiser(guitar.getReadPointer(0), length, gains);
    // Silence is also run through the recurrence, because the 1e-29 terms leave a tiny non-zero
    // output that an exact comparison with 0 would reject.
    const auto expectedSilence = literalEqualiser(silence.data(), length, gains);
    for (const bool leftOnly : {true, false})
        for (const int blockSize : {1, 7, 64, 256, length})
        {
            juce::AudioBuffer<float> track(2, length);
            track.copyFrom(0, 0, guitar, 0, 0, length);
            if (leftOnly)
                track.clear(1, 0, length);
            else
                track.copyFrom(1, 0, guitar, 0, 0, length);
            FourBandEq eq;
            eq.setGains(gains[0], gains[1], gains[2], gains[3]);
            for (int start = 0; start < length; start += blockSize)
            {
                const int count = std::min(blockSize, length - start);
                juce::AudioBuffer<float> block(track.getArrayOfWritePointers(), 2, start, count);
                eq.process(block, count, 2);
            }
            const auto& right = leftOnly ? expectedSilence : expected;
            float worstLeft = 0.0f, worstRight = 0.0f;
            for (int i = 0; i < length; ++i)
            {
                worstLeft =
                    std::max(worstLeft, std::abs(track.getSample(0, i) - expected[static_cast<size_t>(i)]));
                worstRight =
                    std::max(worstRight, std::abs(track.getSample(1, i) - right[static_cast<size_t>(i)]));
            }
            EXPECT_EQ(worstLeft, 0.0f)
                << (leftOnly ? "left only" : "left = right") << ", blocks of " << blockSize;
            EXPECT_EQ(worstRight, 0.0f)
                << (leftOnly ? "left only" : "left = right") << ", blocks of " << blockSize;
        }
}

TEST(FourBandEq, ZeroChannelsOrZeroSamplesChangeNothing)
{
    FourBandEq eq, fresh;
    eq.setGains(6.0f, 3.0f, -3.0f, 2.0f);
    fresh.setGains(6.0f, 3.0f, -3.0f, 2.0f);
    const auto input = noise(1, 512, 2);

    auto untouched = input;
    // No samples, then no channels: each call has to leave both the audio and the filter memories
    // alone.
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
        // A recursive filter feeds its memory back into itself, so one NaN would otherwise spoil
        // all later output. The poisoned block's own output is left unchecked.
        poisoned.setSample(0, 100, bad);
        eq.process(poisoned, 256, 1);

        auto next = sine(440.0, 256);
        eq.process(next, 256, 1);
        for (int i = 0; i < 256; ++i)
            ASSERT_TRUE(std::isfinite(next.getSample(0, i))) << "sample " << i;
        // The input peaks at 0.25, so this rules out an equaliser that stays finite merely by
        // falling silent.
        EXPECT_GT(next.getMagnitude(0, 0, 256), 0.1f);
    }
}
