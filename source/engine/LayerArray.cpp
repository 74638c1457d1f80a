#include "LayerArray.h"

#include <algorithm>

namespace
{
std::size_t count(int value)
{
    return static_cast<std::size_t>(value);
}

// The widest head that the layers' 1x1 passes compute: each head channel costs a multiply-add per
// activated channel there, about what a pass that adds the activated channels to a sum costs per channel.
constexpr int widestFoldedHead = 2;
} // namespace

bool LayerArray::foldsHead(const LayerArrayConfig& config)
{
    return config.headSize <= widestFoldedHead;
}

LayerArray::LayerArray(const LayerArrayConfig& config, const KernelSet& kernels)
    : rechannel(count(config.inputSize), count(config.channels), 1, 1, kernels),
      headRechannel(count(config.channels), count(config.headSize), 1, 1, kernels),
      blockAdder(1, 1, 1, 1, kernels), pairAdder(2, 1, 1, 1, kernels), shape(config),
      foldedHead(foldsHead(config))
{
    layers.reserve(config.dilations.size());
    for (const int dilation : config.dilations)
        layers.emplace_back(config.channels, config.kernelSize, dilation, config.activation, config.gated,
                            foldedHead ? config.headSize : 0, kernels);
    const bool throughSigmoid = !layers.empty() && layers.front().activatesThroughSigmoid();
    const float unit = throughSigmoid ? 2.0f : 1.0f;
    blockAdder.setVariable({unit}, "W");
    pairAdder.setVariable({unit, unit}, "W");
}

double LayerArray::weightCount(const LayerArrayConfig& config)
{
    const double channels = config.channels, headSize = config.headSize;
    return static_cast<double>(config.inputSize) * channels +
           static_cast<double>(config.dilations.size()) *
               MixinLayer::weightCount(channels, config.conditionSize, config.kernelSize, config.gated) +
           channels * headSize + (config.headBias ? headSize : 0.0);
}

std::size_t LayerArray::workRows(const LayerArrayConfig& config)
{
    const std::size_t convOut = count(config.gated ? 2 * config.channels : config.channels);
    return foldsHead(config) ? convOut : count(config.channels) + convOut;
}

std::size_t LayerArray::rowCount(const LayerArrayConfig& config)
{
    return 1 + count(config.channels) + (foldsHead(config) ? count(config.headSize) : 0);
}

void LayerArray::setWeights(FlatWeights& weights, float rechannelGain, float inputGain)
{
    const std::size_t channels = count(shape.channels), headSize = count(shape.headSize);
    rechannel.setVariable(weights.convolution(channels, count(shape.inputSize), 1, rechannelGain), "W");
    // The head rechannel's weights follow the layers in the file; the layers of a narrow head take them.
    FlatWeights ahead = weights;
    ahead.skip(static_cast<std::size_t>(
        static_cast<double>(layers.size()) *
        MixinLayer::weightCount(static_cast<double>(channels), 1.0, shape.kernelSize, shape.gated)));
    const std::vector<float> headWeights = ahead.convolution(headSize, channels, 1);
    for (MixinLayer& layer : layers)
        layer.setWeights(weights, inputGain, foldedHead ? headWeights : std::vector<float>());
    weights.skip(headSize * channels);
    headRechannel.setVariable(headWeights, "W");
    std::vector<float> headBias =
        shape.headBias ? weights.values(headSize) : std::vector<float>(headSize, 0.0f);
    // A wide head through the sigmoid sums 2 s = (2 s - 1) + 1 over the layers, one too many per layer.
    if (!foldedHead && !layers.empty() && layers.front().activatesThroughSigmoid())
        for (std::size_t h = 0; h < headSize; ++h)
            for (std::size_t c = 0; c < channels; ++c)
                headBias[h] -= static_cast<float>(layers.size()) * headWeights[c * headSize + h];
    headRechannel.setVariable(std::move(headBias), "b");
}

void LayerArray::process(const float* input, const float* condition, float* rows, float* headSum,
                         float* headOut, float* work, int numSamples)
{
    const auto length = static_cast<std::size_t>(numSamples);
    const std::size_t channels = count(shape.channels);
    float* residual = rows + length;
    rechannel.process(input, residual, numSamples);
    // The layers read the network's input as the row before the residual channels.
    std::copy_n(condition, length, rows);
    if (foldedHead)
    {
        float* head = residual + channels * length;
        headRechannel.process(headSum, head, numSamples);
        for (MixinLayer& layer : layers)
            layer.process(rows, work, numSamples);
        std::copy_n(head, count(shape.headSize) * length, headOut);
        return;
    }
    // Layers in pairs: the second's activated channels follow the first's, and both go into the head sum
    // in one pass, as two channels of the adder.
    const auto values = static_cast<int>(channels * length);
    for (std::size_t l = 0; l < layers.size(); ++l)
    {
        const bool second = l % 2 == 1;
        layers[l].process(rows, second ? work + channels * length : work, numSamples);
        if (second)
            pairAdder.processAdding(work, headSum, values);
        else if (l + 1 == layers.size())
            blockAdder.processAdding(work, headSum, values);
    }
    headRechannel.process(headSum, headOut, numSamples);
}
