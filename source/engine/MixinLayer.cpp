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

MixinLayer::MixinLayer(int channelCount, int kernelSize, int dilation, const std::string& activationName,
                       bool isGated, int headChannelCount, const KernelSet& kernelSet)
    : conv(count(channelCount) + 1, count(isGated ? 2 * channelCount : channelCount), kernelSize, dilation,
           kernelSet),
      outConv(count(channelCount), count(channelCount + headChannelCount), 1, 1, kernelSet),
      channels(count(channelCount)), taps(count(kernelSize)), headChannels(count(headChannelCount)),
      gated(isGated), activation(ActivationLibrary::getCaptureActivation(activationName, kernelSet)),
      // The gate kernel computes the sigmoid of the second half times the tanh of the first in one pass.
      gate(isGated && activationName == "Tanh" ? kernelSet.gatedInto : nullptr), kernels(&kernelSet)
{
}

double MixinLayer::weightCount(double channelCount, double conditionSize, double kernelSize, bool isGated)
{
    const double convOut = isGated ? 2.0 * channelCount : channelCount;
    return kernelSize * channelCount * convOut + convOut + conditionSize * convOut +
           channelCount * channelCount + channelCount;
}

void MixinLayer::setWeights(FlatWeights& weights, float inputGain, const std::vector<float>& headWeights)
{
    const std::size_t convOut = conv.getOutChannels();
    const std::vector<float> residualTaps = weights.convolution(convOut, channels, taps);
    const std::vector<float> bias = weights.values(convOut);
    const std::vector<float> mixin = weights.convolution(convOut, 1, 1, inputGain);
    // Per tap (the oldest first), per input, per output, with the network's input as the first input: its
    // weights at the newest tap, zero at the others.
    std::vector<float> layout;
    layout.reserve(taps * (channels + 1) * convOut);
    for (std::size_t t = 0; t < taps; ++t)
    {
        if (t + 1 == taps)
            layout.insert(layout.end(), mixin.begin(), mixin.end());
        else
            layout.insert(layout.end(), convOut, 0.0f);
        const auto tap = residualTaps.begin() + static_cast<std::ptrdiff_t>(t * channels * convOut);
        layout.insert(layout.end(), tap, tap + static_cast<std::ptrdiff_t>(channels * convOut));
    }
    conv.setVariable(std::move(layout), "W");
    conv.setVariable(bias, "b");

    // Per input, the 1x1's outputs and then the head's, which have no bias here.
    const std::vector<float> residualOut = weights.convolution(channels, channels, 1);
    std::vector<float> out;
    out.reserve(channels * (channels + headChannels));
    for (std::size_t i = 0; i < channels; ++i)
    {
        const auto row = residualOut.begin() + static_cast<std::ptrdiff_t>(i * channels);
        out.insert(out.end(), row, row + static_cast<std::ptrdiff_t>(channels));
        if (headChannels > 0)
        {
            const auto head = headWeights.begin() + static_cast<std::ptrdiff_t>(i * headChannels);
            out.insert(out.end(), head, head + static_cast<std::ptrdiff_t>(headChannels));
        }
    }
    outConv.setVariable(std::move(out), "W");
    outConv.setVariable(weights.values(channels), "b");
}

void MixinLayer::process(float* rows, float* work, int numSamples)
{
    if (numSamples <= 0)
        return;
    const auto samples = static_cast<std::size_t>(numSamples);
    conv.process(rows, work, numSamples);
    if (gate != nullptr)
        gate(work, work, 2 * channels, samples);
    else if (gated)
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
    outConv.processAdding(work, rows + samples, numSamples);
}
