#include "LayerArray.h"

namespace
{
std::size_t count(int value)
{
    return static_cast<std::size_t>(value);
}
} // namespace

LayerArray::LayerArray(const LayerArrayConfig& config, const KernelSet& kernels)
    : rechannel(count(config.inputSize), count(config.channels), 1, 1, kernels),
      headRechannel(count(config.channels), count(config.headSize), 1, 1, kernels), shape(config)
{
    layers.reserve(config.dilations.size());
    for (const int dilation : config.dilations)
        layers.emplace_back(config.channels, config.conditionSize, config.kernelSize, dilation,
                            config.activation, config.gated, kernels);
}

double LayerArray::weightCount(const LayerArrayConfig& config)
{
    const double channels = config.channels, headSize = config.headSize;
    return static_cast<double>(config.inputSize) * channels +
           static_cast<double>(config.dilations.size()) *
               MixinLayer::weightCount(channels, config.conditionSize, config.kernelSize, config.gated) +
           channels * headSize + (config.headBias ? headSize : 0.0);
}

void LayerArray::setWeights(FlatWeights& weights, float rechannelGain, float inputGain)
{
    rechannel.setVariable(
        weights.convolution(count(shape.channels), count(shape.inputSize), 1, rechannelGain), "W");
    for (MixinLayer& layer : layers)
        layer.setWeights(weights, inputGain);
    headRechannel.setVariable(weights.convolution(count(shape.headSize), count(shape.channels), 1), "W");
    if (shape.headBias)
        headRechannel.setVariable(weights.values(count(shape.headSize)), "b");
}

void LayerArray::process(const float* input, const float* condition, float* residual, float* headSum,
                         float* headOut, float* work, int numSamples)
{
    rechannel.process(input, residual, numSamples);
    for (MixinLayer& layer : layers)
        layer.process(condition, residual, headSum, work, numSamples);
    headRechannel.process(headSum, headOut, numSamples);
}
