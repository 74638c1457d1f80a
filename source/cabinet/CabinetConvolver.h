#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <memory>
#include <vector>

/** One impulse response, already at the chain's rate, partitioned for the chain's blocks. Its first
    sliceLength samples go through JUCE's non-uniformly partitioned convolution with no added latency (a
    first partition of one block's length convolved at every call, the rest in longer partitions whose
    results are due later). A longer IR's rest goes in slices of sliceLength samples, each a
    JUCE convolution in partitions of slicePartition samples, fed with the input as long ago as the slice
    starts (less the partition its results are late by). Each partition's sums over its whole slice fall due
    at once, in one call; the slices' turns are staggered, so that no call carries more than one slice's.
    Mono in; a mono IR gives one output, a stereo IR convolves the input with each of its channels.

    Built on the message thread (all of its memory is taken there), then used by the audio thread alone. */
class CabinetConvolver
{
  public:
    /** Message thread: partitions ir (1 or 2 channels, not empty) for calls of up to blockSize samples.
        queue is the background queue JUCE's convolution needs; it must outlive this object. */
    CabinetConvolver(const juce::AudioBuffer<float>& ir, double sampleRate, int blockSize,
                     juce::dsp::ConvolutionMessageQueue& queue);
    ~CabinetConvolver();

    /** The most of the IR whose sums fall due in one call: 1.4 s at 48 kHz. */
    static constexpr int sliceLength = 1 << 16;
    /** The partition length beyond the first slice. */
    static constexpr int slicePartition = 8192;

    /** Audio thread: convolves numSamples (at most the blockSize it was built for) of input into outputs[0]
       and, for two outputs, outputs[1]: a stereo IR's left and right, a mono IR's one result twice. One
       output of a stereo IR gets the mean of the two. input may be outputs[0]. Allocates nothing and never
       waits: JUCE's convolution takes an uncontended try-lock per call to look for an IR it was never sent.
     */
    void process(const float* input, float* const* outputs, int numOutputs, int numSamples) noexcept;

  private:
    struct Slice
    {
        std::unique_ptr<juce::dsp::Convolution> convolution;
        int delay; // how long ago its input is
    };

    /** The length of the first slice's partitions after its first one (JUCE's head size) for an IR of
        irLength samples in calls of blockSize: a power of two that balances the head's cost, paid at every
        call, against the rest's, paid once per head size. */
    static int chooseHeadSize(int irLength, int blockSize);

    void convolveLaterSlices(float* const* outputs, int numSamples) noexcept;

    int channels;
    std::unique_ptr<juce::dsp::Convolution> first;
    std::vector<Slice> laterSlices;
    std::vector<float> history; // the input, a ring as long as the later slices reach back
    int historyPosition = 0;
    std::vector<float> work[2];
    std::vector<float> right; // the right channel of a stereo IR when only one output is wanted
};
