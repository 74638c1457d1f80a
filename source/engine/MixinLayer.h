#pragma once

#include "DilatedConvolution.h"
#include "FlatWeights.h"

#include <cstddef>
#include <string>
#include <vector>

/** One layer of a captured amp's layer array: a dilated convolution of the residual channels plus a 1x1 mixin
    of the network's input, the activation (gated: the first half's activation times the sigmoid of the
    second half), and a 1x1 convolution added to the residual channels. Works on blocks in the engine's
    layout (channel c of sample t at c * N + t).

    The mixin runs in the dilated convolution's own pass: the network's input is one more input channel of
    it, weighed at the newest tap only (the older taps skip it), which costs its own multiply-adds and no
    pass of its own. A layer may also add the array's head rechannel of its activated channels to the
    array's head output in the 1x1's pass, as more output channels of it: for a narrow head that costs less
    than summing the channels. */
class MixinLayer
{
  public:
    /** Message thread: zero weights and memories; headChannels is 0, or the head's width when the layer adds
        to the head output. Throws std::invalid_argument for an activation that
        ActivationLibrary::knowsCaptureActivation refuses, a kernelSize below 1 or a negative dilation. */
    MixinLayer(int channels, int kernelSize, int dilation, const std::string& activation, bool gated,
               int headChannels, const KernelSet& kernels);

    /** Message thread: reads the layer's weights in the file's order (the dilated convolution's weights and
        bias, the mixin's weights, the 1x1's weights and bias), the mixin's times inputGain. For a layer that
        adds to the head output, headWeights holds the head rechannel in DilatedConvolution's layout. */
    void setWeights(FlatWeights& weights, float inputGain, const std::vector<float>& headWeights);

    /** Any thread: the weights setWeights reads for a layer of this shape with a mixin of conditionSize
        channels. */
    static double weightCount(double channels, double conditionSize, double kernelSize, bool gated);

    /** Any thread: whether the layer computes tanh(z) as 2 sigmoid(2 z) - 1 (see
        ActivationLibrary::sigmoidOutrunsTanh), with the 2 z in the dilated convolution's weights and the
        2 s - 1 in the 1x1's. Its activated channels are then the sigmoid's values s, and a sum of them that
        bypasses the 1x1 must take 2 s - 1. */
    bool activatesThroughSigmoid() const noexcept { return throughSigmoid; }

    /** Audio thread: one layer over a run of numSamples. Row 0 of `rows` holds the network's input; the next
        `channels` rows hold the layer's input and receive its output; the head channels after them (when the
        layer adds to the head output) are added to. The activated channels go to the first `channels` rows
        of `work`, which has room for the dilated convolution's output (twice the channels when gated) and
        does not overlap `rows`. */
    void process(float* rows, float* work, int numSamples);

  private:
    DilatedConvolution conv;
    DilatedConvolution outConv;
    std::size_t channels;
    std::size_t taps;
    std::size_t headChannels;
    bool gated;
    bool throughSigmoid;
    ActivationFunction activation;
    GateFunction gate;
    const KernelSet* kernels;
};
