#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>

/** The amplifier's tone stack: three one-pole low-passes at 200, 2000 and 5000 Hz split the signal into
    bass, middle, treble and presence bands, each scaled by 2^(value / 6), then summed again.

    The coefficients are designed for the rate the equaliser runs at (44100 Hz until told otherwise), so that
    the splits stay at 200, 2000 and 5000 Hz. Each channel keeps its own filter memories, so no channel hears
    another and the output does not depend on how the host cuts its blocks.
*/
class FourBandEq
{
  public:
    /** Any thread, before processing starts: flat, memories at zero. */
    FourBandEq();

    /** Message thread: publishes the four band factors; takes effect no later than the next block. */
    void setGains(float bass, float middle, float treble, float presence);

    /** The rate the equaliser runs at until setSampleRate says otherwise: the built-in models' rate. */
    static constexpr double defaultSampleRate = 44100.0;

    /** Off the audio thread, while process cannot run (before playback starts, or while processing is
        suspended): designs the splits for the rate the equaliser runs at. The memories carry on. */
    void setSampleRate(double rate);
    /** Any thread: the rate the splits are designed for. */
    double getSampleRate() const noexcept { return sampleRate; }

    /** The channels that have memories of their own: every layout the processor accepts has at most
        this many (its maxLayoutChannels, held to this by an assertion there). */
    static constexpr int maxChannels = 2;

    /** Audio thread: filters the first numSamples samples of channels 0 .. numChannels - 1 in place;
        channels from maxChannels on are left as they are. */
    void process(juce::AudioBuffer<float>& buffer, int numSamples, int numChannels);

    /** Any thread: the one-pole feedback coefficients of the three splits. */
    float getLowA() const noexcept { return lowA; }
    float getMidA() const noexcept { return midA; }
    float getHighA() const noexcept { return highA; }

  private:
    const float antiDenormal = 1e-29f;
    const float gainScale = 8.65617f; // 6 / ln 2: one doubling per 6 units
    const int lowSplitHz = 200;
    const int midSplitHz = 2000;
    const int highSplitHz = 5000;
    double sampleRate = defaultSampleRate;
    const float pi = 3.1415925f;
    float highA = 0.0f, highB0 = 0.0f, highA1 = 0.0f;
    float midA = 0.0f, midB0 = 0.0f, midA1 = 0.0f;
    float lowA = 0.0f, lowB0 = 0.0f, lowA1 = 0.0f;
    std::atomic<float> bassGain{1.0f};
    std::atomic<float> middleGain{1.0f};
    std::atomic<float> trebleGain{1.0f};
    std::atomic<float> presenceGain{1.0f};
    struct Memories
    {
        float midLowpass = 0.0f;
        float trebleLowpass = 0.0f;
        float bassLowpass = 0.0f;
    };
    std::array<Memories, maxChannels> memories;
};
