#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

/** A speaker cabinet's impulse response as the user loaded it: one or two channels (two microphones) at
    the rate it was recorded at, checked, and trimmed of the silence after its last sample above -90 dB of
    its peak. This is what a project stores of a cabinet, beside its path. Any thread but the audio thread;
    one object is used by one thread at a time. */
class ImpulseResponse
{
  public:
    /** The most channels an IR may have: one per output of a stereo layout. */
    static constexpr int maxChannels = 2;
    /** The longest IR kept, in seconds after trimming. */
    static constexpr double longestSeconds = 10.0;
    /** The level below which the end of an IR counts as silence, relative to its peak. */
    static constexpr double trimThresholdDb = -90.0;
    /** The largest IR file read. */
    static constexpr long long maxFileBytes = 64LL * 1024 * 1024;

    /** No IR: no channels, no samples. */
    ImpulseResponse() = default;

    /** Checks numChannels arrays of numSamples samples recorded at sampleRate and keeps them, trimmed,
        in result. A refusal says why in words that follow "<file> is not used: " ("it has 3 channels; a
        cabinet takes 1 or 2") and leaves result as it was: a sample rate that is not a positive number,
        more than maxChannels channels, no channels or no samples, a sample that is not finite (naming it),
        all samples zero, and longer than longestSeconds after trimming (saying how long). */
    static juce::Result fromSamples(const float* const* channels, int numChannels, int numSamples,
                                    double sampleRate, ImpulseResponse& result);

    /** Message thread: reads an IR file (WAV, AIFF or FLAC, through files/AudioInputFile) and checks it as
        fromSamples does. A refusal is a sentence that names the file: the reader's ("cannot read <file>:
        it is a folder, not a regular file", a coding or format it does not read), one for a file beyond
        maxFileBytes or of more than maxChannels channels (told before its samples are read), or
        "<file> is not used: " and fromSamples's reason. */
    static juce::Result fromFile(const juce::File& file, ImpulseResponse& result);

    bool isEmpty() const noexcept { return samples.getNumSamples() == 0; }
    int getNumChannels() const noexcept { return samples.getNumChannels(); }
    int getNumSamples() const noexcept { return samples.getNumSamples(); }
    double getSampleRate() const noexcept { return rate; }
    const juce::AudioBuffer<float>& getSamples() const noexcept { return samples; }

    /** The IR as the chain plays it at chainRate: resampled with libsoxr's very-high-quality one-shot
        conversion when the rates differ (linear phase, so nothing moves in time), then scaled by
        unitEnergyFactor of the result. Empty for an empty IR. */
    juce::AudioBuffer<float> fittedTo(double chainRate) const;

    /** The factor that gives an IR unit energy: 1 / sqrt of its channels' mean sum of squares, one factor
        for all channels so that two microphones keep their balance. A cabinet scaled so passes white noise
        at the level it came in: its mean power gain over all frequencies is 1 (Parseval). */
    static double unitEnergyFactor(const juce::AudioBuffer<float>& ir);

  private:
    juce::AudioBuffer<float> samples;
    double rate = 0.0;
};
