/*
 * Runs a dilated convolution, an activation and an optional 1x1 convolution over a block, either
 * as a plain stage (process) or as a residual step that also keeps the activated channels
 * (processWithSkip). Gating doubles the main convolution's outputs, so the constructor and
 * reconfigure each choose the activation and that width together. Weights come in separately, by
 * name, through setVariable.
 */
#include "NetworkLayer.h"

#include <utility>

// Keeps the address of kernelSet, because reconfigure looks activations up in it again; the set
// must outlive the layer.
NetworkLayer::NetworkLayer(std::size_t inChannels, std::size_t outChannels, int filterWidth, int dilation,
                           bool withOutputConv, const std::string& activation, const KernelSet& kernelSet)
    : conv(inChannels, ActivationLibrary::isGated(activation) ? 2 * outChannels : outChannels, filterWidth,
           dilation, kernelSet),
      outConv(outChannels, outChannels, 1, 1, kernelSet), useOutputConv(withOutputConv),
      gated(ActivationLibrary::isGated(activation)),
      activationFunction(ActivationLibrary::getActivation(activation, kernelSet)),
      gateFunction(ActivationLibrary::getGate(activation, kernelSet)), kernels(&kernelSet)
{
}

void NetworkLayer::reconfigure(std::size_t inChannels, std::size_t outChannels, const std::string& activation)
{
    activationFunction = ActivationLibrary::getActivation(activation, *kernels);
    gated = ActivationLibrary::isGated(activation);
    gateFunction = ActivationLibrary::getGate(activation, *kernels);
    conv.resize(inChannels, gated ? 2 * outChannels : outChannels);
    // Sized even though the output convolution is switched off below: processWithSkip takes the
    // channel count of its plain residual sum from outConv.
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
    // For a gated activation this is the doubled count, so output needs 2 * outChannels rows
    // although outConv then works on outChannels.
    activationFunction(output, conv.getOutChannels(), static_cast<std::size_t>(numSamples));
    if (useOutputConv)
        outConv.process(output, numSamples);
}

void NetworkLayer::processWithSkip(float* data, float* skip, float* work, int numSamples)
{
    if (numSamples <= 0)
        return;
    const auto samples = static_cast<std::size_t>(numSamples);
    // A gated activation reads twice the channels it writes, so the convolution's output goes to the work
    // area and the activation writes the skip rows; any other activation works in place on the skip rows.
    if (gated)
    {
        conv.process(data, work, numSamples);
        gateFunction(work, skip, conv.getOutChannels(), samples);
    }
    else
    {
        conv.process(data, skip, numSamples);
        activationFunction(skip, conv.getOutChannels(), samples);
    }
    if (useOutputConv)
        outConv.processAdding(skip, data, numSamples);
    else
    {
        // The rows lie end to end, so one flat sum covers them all: 16 channels of 64 samples are
        // 1024 values. This needs as many input as output channels.
        const auto count = static_cast<Eigen::Index>(outConv.getInChannels() * samples);
        Eigen::Map<Eigen::VectorXf>(data, count) += Eigen::Map<const Eigen::VectorXf>(skip, count);
    }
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
