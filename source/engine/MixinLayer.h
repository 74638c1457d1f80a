#pragma once

#include "DilatedConvolution.h"
#include "FlatWeights.h"

#include <cstddef>
#include <string>

/** One layer of a captured amp's layer array: a dilated convolution of the residual channels plus a 1x1 mixin
    of the network's input, the activation (gated: the first half's activation times the sigmoid of the
    second half), and a 1x1 convolution added to the residual channels; the activated channels are also added
    to the array's head sum. Works on blocks in the engine's layout (channel c of sample t at c * N + t). */
class MixinLayer
{
  public:
    /** Message thread: zero weights and memories. Throws std::invalid_argument for an activation that
        ActivationLibrary::knowsCaptureActivation refuses, a kernelSize below 1 or a negative dilation. */
    MixinLayer(int channels, int conditionSize, int kernelSize, int dilation, const std::string& activation,
               bool gated, const KernelSet& kernels);

    /** Message thread: reads the layer's weights in the file's order (the dilated convolution's weights and
        bias, the mixin's weights, the 1x1's weights and bias), the mixin's times inputGain. */
    void setWeights(FlatWeights& weights, float inputGain);

    /** Any thread: the weights setWeights reads for this shape. */
    static double weightCount(double channels, double conditionSize, double kernelSize, bool gated);

    /** Audio thread: one layer over a run of numSamples. `residual` holds the layer's input and receives its
        output; `condition` is the network's input; the activated channels are added to `headSum`; `work`
        has room for the dilated convolution's output (twice the channels when gated). None of the four
        overlaps another. */
    void process(const float* condition, float* residual, float* headSum, float* work, int numSamples);

  private:
    DilatedConvolution conv;
    DilatedConvolution mixin;
    DilatedConvolution outConv;
    std::size_t channels;
    std::size_t taps;
    bool gated;
    ActivationFunction activation;
    const KernelSet* kernels;
};
