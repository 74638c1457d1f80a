#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <vector>

/** One impulse response, already at the chain's rate, partitioned for the chain's blocks: JUCE's
    non-uniformly partitioned convolution with no added latency (a head partition of one block's length
    convolved at every call, the rest in partitions of headSize() samples whose results are due later).
    Mono in; a mono IR gives one output, a stereo IR convolves the input with each of its channels.

    Built on the message thread (all of its memory is taken there), then used by the audio thread alone. */
class CabinetConvolver
{
  public:
    /** Message thread: partitions ir (1 or 2 channels, not empty) for calls of up to blockSize samples.
        queue is the background queue JUCE's convolution needs; it must outlive this object. */
    CabinetConvolver(const juce::AudioBuffer<float>& ir, double sampleRate, int blockSize,
                     juce::dsp::ConvolutionMessageQueue& queue);

    /** The call length the work areas were made for. */
    int getBlockSize() const noexcept { return blockSize; }
    int getNumChannels() const noexcept { return channels; }
    int getNumSamples() const noexcept { return length; }
    /** The length of the partitions after the first one (the head): a power of two that balances the
        head's cost, paid at every call, against the rest's, paid once per headSize samples. */
    int getHeadSize() const noexcept { return headSize; }

    /** Any thread: the head size chosen for an IR of irLength samples convolved in calls of blockSize. */
    static int chooseHeadSize(int irLength, int blockSize);

    /** Audio thread: convolves numSamples (at most getBlockSize()) of input into outputs[0] and, for two
        outputs, outputs[1]: a stereo IR's left and right, a mono IR's one result twice. One output of a
        stereo IR gets the mean of the two. input may be outputs[0]. Allocates nothing and never waits:
        JUCE's convolution takes an uncontended try-lock per call to look for an IR it was never sent. */
    void process(const float* input, float* const* outputs, int numOutputs, int numSamples) noexcept;

  private:
    int blockSize;
    int channels;
    int length;
    int headSize;
    juce::dsp::Convolution convolution;
    std::vector<float> right; // the right channel of a stereo IR when only one output is wanted
};
