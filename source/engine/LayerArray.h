#pragma once

#include "DilatedConvolution.h"
#include "FlatWeights.h"
#include "LayerArrayConfig.h"
#include "MixinLayer.h"

#include <cstddef>
#include <vector>

/** One layer array of a captured amp's network (see LayerArrayConfig): the 1x1 rechannel of its input, its
    layers, and the head rechannel of the sum of their activated channels. Works on blocks in the engine's
    layout.

    The head rechannel is linear, so a narrow head is computed in the layers' own 1x1 passes instead (see
    MixinLayer): the previous array's head output through the head rechannel, plus each layer's activated
    channels through it. A wide head sums the activated channels, two layers' in one pass. */
class LayerArray
{
  public:
    /** Message thread: zero weights and memories. Throws std::invalid_argument as MixinLayer's does. */
    LayerArray(const LayerArrayConfig& config, const KernelSet& kernels);

    /** Message thread: reads the array's weights in the file's order (the rechannel's, each layer's, the head
        rechannel's weights and, with a head bias, its bias); the rechannel's weights times rechannelGain and
        every mixin's times inputGain. */
    void setWeights(FlatWeights& weights, float rechannelGain, float inputGain);

    /** Any thread: the weights setWeights reads for this shape. */
    static double weightCount(const LayerArrayConfig& config);

    /** Any thread: the rows `process` needs in its `rows` block: the network's input, the residual channels
        and, for a narrow head, the head's. */
    static std::size_t rowCount(const LayerArrayConfig& config);

    /** Any thread: the rows `process` needs in its `work` block: a layer's dilated convolution output and,
        for a wide head, the activated channels of the layer before it. */
    static std::size_t workRows(const LayerArrayConfig& config);

    /** Audio thread: the array over a run of numSamples. `input` (config.inputSize channels) is either
        row 1 of `rows` or does not overlap `rows`; `rows` (rowCount rows) receives the network's input
        `condition` in row 0 and the last layer's output in the config.channels rows after it. `headSum`
        (config.channels rows, apart from the others) holds the previous array's head output, or zeros for
        the first array, and may be overwritten; `headOut` receives config.headSize channels; `work` has room
        for workRows rows. */
    void process(const float* input, const float* condition, float* rows, float* headSum, float* headOut,
                 float* work, int numSamples);

  private:
    static bool foldsHead(const LayerArrayConfig& config);

    DilatedConvolution rechannel;
    std::vector<MixinLayer> layers;
    DilatedConvolution headRechannel;
    // A 1x1 convolution of one channel with the weight 1 (2 for layers that compute tanh through the
    // sigmoid), which adds a block to another in the kernels' own vectors: for a wide head, the activated
    // channels of a layer without a pair go through it into the head sum as one long channel.
    DilatedConvolution blockAdder;
    // The same for two layers' activated channels at once, as two channels of the long block.
    DilatedConvolution pairAdder;
    LayerArrayConfig shape;
    bool foldedHead;
};
