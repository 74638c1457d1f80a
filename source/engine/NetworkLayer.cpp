#include "NetworkLayer.h"

#include <utility>

NetworkLayer::NetworkLayer(std::size_t inChannels, std::size_t outChannels, int filterWidth, int dilation,
                           bool withOutputConv, const std::string& activation, const KernelSet& kernelSet)
    : conv(inChannels, ActivationLibrary::isGated(activation) ? 2 * outChannels : outChannels, filterWidth,
           dilation, kernelSet),
      outConv(outChannels, outChannels, 1, 1, kernelSet), useOutputConv(withOutputConv),
      gated(ActivationLibrary::isGated(activation)),
      activationFunction(ActivationLibrary::getActivation(activation, kernelSet)), kernels(&kernelSet)
{
}

void NetworkLayer::reconfigure(std::size_t inChannels, std::size_t outChannels, const std::string& activation)
{
    activationFunction = ActivationLibrary::getActivation(activation, *kernels);
    gated = ActivationLibrary::isGated(activation);
    conv.resize(inChannels, gated ? 2 * outChannels : outChannels);
    outConv.resize(outChannels, outChannels);
    useOutputConv = false;
}

void NetworkLayer::process(float* data, int numSamples)
{
    process(data, data, numSamples);
}

void NetworkLayer::process(const float* input, float* output, int numSamples)
{
    if (numSamples <= 0)
        return;
    conv.process(input, output, numSamples);
    activationFunction(output, conv.getOutChannels(), static_cast<std::size_t>(numSamples));
    if (useOutputConv)
        outConv.process(output, numSamples);
}

void NetworkLayer::processWithSkip(float* data, float* skip, int numSamples)
{
    if (numSamples <= 0)
        return;
    conv.process(data, numSamples);
    activationFunction(data, conv.getOutChannels(), static_cast<std::size_t>(numSamples));
    const std::size_t skipChannels = gated ? conv.getOutChannels() / 2 : conv.getOutChannels();
    const auto count = static_cast<Eigen::Index>(skipChannels * static_cast<std::size_t>(numSamples));
    Eigen::Map<Eigen::VectorXf>(skip, count) = Eigen::Map<const Eigen::VectorXf>(data, count);
    // The skip rows hold the activated channels too; reading them leaves `data` free for the output.
    if (useOutputConv)
        outConv.process(skip, data, numSamples);
}

void NetworkLayer::setVariable(std::vector<float> data, const std::string& name)
{
    if (name == "W_conv" || name == "W")
        conv.setVariable(std::move(data), "W");
    else if (name == "b_conv" || name == "b")
        conv.setVariable(std::move(data), "b");
    else if (name == "W_out")
        outConv.setVariable(std::move(data), "W");
    else if (name == "b_out")
        outConv.setVariable(std::move(data), "b");
}
