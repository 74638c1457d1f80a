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
      gated(isGated), throughSigmoid(!isGated && activationName == "Tanh" &&
                                     ActivationLibrary::sigmoidOutrunsTanh(kernelSet)),
      activation(throughSigmoid ? kernelSet.sigmoid
                                : ActivationLibrary::getCaptureActivation(activationName, kernelSet)),
      // The gate kernel computes the sigmoid of the second half times the tanh of the first in one pass.
      gate(isGated && activationName == "Tanh" ? kernelSet.gatedInto : nullptr), kernels(&kernelSet)
{
    // The network's input is input channel 0, weighed at the newest tap only.
    conv.weighAtNewestTapOnly(1);
}

double MixinLayer::weightCount(double channelCount, double conditionSize, double kernelSize, bool isGated)
{
    const double convOut = isGated ? 2.0 * channelCount : channelCount;
    return kernelSize * channelCount * convOut + convOut + conditionSize * convOut +
           channelCount * channelCount + channelCount;
}

void MixinLayer::setWeights(FlatWeights& weights, float inputGain, const std::vector<float>& headWeights)
{
    // Through the sigmoid, the dilated convolution computes twice its values, and the 1x1 reads 2 s - 1.
    const float twice = throughSigmoid ? 2.0f : 1.0f;
    const std::size_t convOut = conv.getOutChannels();
    const std::vector<float> residualTaps = weights.convolution(convOut, channels, taps, twice);
    std::vector<float> bias = weights.values(convOut);
    for (float& value : bias)
        value *= twice;
    const std::vector<float> mixin = weights.convolution(convOut, 1, 1, twice * inputGain);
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
    conv.setVariable(std::move(bias), "b");

    // Per input, the 1x1's outputs and then the head's, which have no bias of their own here. Through the
    // sigmoid, each weight doubles and each output's bias loses the sum of its weights.
    const std::vector<float> residualOut = weights.convolution(channels, channels, 1);
    const std::size_t outputs = channels + headChannels;
    std::vector<float> out(channels * outputs);
    std::vector<float> outBias = weights.values(channels);
    outBias.resize(outputs, 0.0f);
    for (std::size_t i = 0; i < channels; ++i)
        for (std::size_t o = 0; o < outputs; ++o)
        {
            const float weight =
                o < channels ? residualOut[i * channels + o] : headWeights[i * headChannels + o - channels];
            out[i * outputs + o] = twice * weight;
            if (throughSigmoid)
                outBias[o] -= weight;
        }
    outConv.setVariable(std::move(out), "W");
    outConv.setVariable(std::move(outBias), "b");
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
