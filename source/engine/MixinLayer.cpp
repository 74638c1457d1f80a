#include "MixinLayer.h"

#include "ActivationLibrary.h"

#include <Eigen/Core>

namespace
{
std::size_t count(int value)
{
    return static_cast<std::size_t>(value);
}
} // namespace

MixinLayer::MixinLayer(int channelCount, int conditionSize, int kernelSize, int dilation,
                       const std::string& activationName, bool isGated, const KernelSet& kernelSet)
    : conv(count(channelCount), count(isGated ? 2 * channelCount : channelCount), kernelSize, dilation,
           kernelSet),
      mixin(count(conditionSize), count(isGated ? 2 * channelCount : channelCount), 1, 1, kernelSet),
      outConv(count(channelCount), count(channelCount), 1, 1, kernelSet), channels(count(channelCount)),
      taps(count(kernelSize)), gated(isGated),
      activation(ActivationLibrary::getCaptureActivation(activationName, kernelSet)), kernels(&kernelSet)
{
}

double MixinLayer::weightCount(double channelCount, double conditionSize, double kernelSize, bool isGated)
{
    const double convOut = isGated ? 2.0 * channelCount : channelCount;
    return kernelSize * channelCount * convOut + convOut + conditionSize * convOut +
           channelCount * channelCount + channelCount;
}

void MixinLayer::setWeights(FlatWeights& weights, float inputGain)
{
    const std::size_t convOut = conv.getOutChannels();
    conv.setVariable(weights.convolution(convOut, channels, taps), "W");
    conv.setVariable(weights.values(convOut), "b");
    mixin.setVariable(weights.convolution(convOut, mixin.getInChannels(), 1, inputGain), "W");
    outConv.setVariable(weights.convolution(channels, channels, 1), "W");
    outConv.setVariable(weights.values(channels), "b");
}

void MixinLayer::process(const float* condition, float* residual, float* headSum, float* work, int numSamples)
{
    if (numSamples <= 0)
        return;
    const auto samples = static_cast<std::size_t>(numSamples);
    // The mixin first, so that the dilated convolution adds its sum to it in its own pass.
    mixin.process(condition, work, numSamples);
    conv.processAdding(residual, work, numSamples);
    if (gated)
    {
        // The activation of the first half and the sigmoid of the second, multiplied into the first half.
        const std::size_t half = channels * samples;
        activation(work, channels, samples);
        kernels->sigmoid(work + half, channels, samples);
        Eigen::Map<Eigen::ArrayXf>(work, static_cast<Eigen::Index>(half)) *=
            Eigen::Map<const Eigen::ArrayXf>(work + half, static_cast<Eigen::Index>(half));
    }
    else
        activation(work, channels, samples);
    outConv.processAdding(work, residual, numSamples);
    const auto values = static_cast<Eigen::Index>(channels * samples);
    Eigen::Map<Eigen::ArrayXf>(headSum, values) += Eigen::Map<const Eigen::ArrayXf>(work, values);
}
