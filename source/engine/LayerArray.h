#pragma once

#include "DilatedConvolution.h"
#include "FlatWeights.h"
#include "LayerArrayConfig.h"
#include "MixinLayer.h"

#include <cstddef>
#include <vector>

/** One layer array of a captured amp's network (see LayerArrayConfig): the 1x1 rechannel of its input, its
    layers, and the head rechannel of the sum of their activated channels. Works on blocks in the engine's
    layout. */
class LayerArray
{
  public:
    /** Message thread: zero weights and memories. Throws std::invalid_argument as MixinLayer's constructor.
     */
    LayerArray(const LayerArrayConfig& config, const KernelSet& kernels);

    /** Message thread: reads the array's weights in the file's order (the rechannel's, each layer's, the head
        rechannel's weights and, with a head bias, its bias); the rechannel's weights times rechannelGain and
        every mixin's times inputGain. */
    void setWeights(FlatWeights& weights, float rechannelGain, float inputGain);

    /** Any thread: the weights setWeights reads for this shape. */
    static double weightCount(const LayerArrayConfig& config);

    /** Audio thread: the array over a run of numSamples. `input` (config.inputSize channels) is either
        `residual` itself or does not overlap it; `residual` receives the last layer's output (config.channels
        channels). `headSum` holds the previous array's head output, or zeros for the first array, and is
        added to; `headOut` receives config.headSize channels; `condition` is the network's input; `work`
        has room for a layer's dilated convolution output. */
    void process(const float* input, const float* condition, float* residual, float* headSum, float* headOut,
                 float* work, int numSamples);

  private:
    DilatedConvolution rechannel;
    std::vector<MixinLayer> layers;
    DilatedConvolution headRechannel;
    LayerArrayConfig shape;
};
