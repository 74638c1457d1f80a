/*
 * Runs a WaveNet from separate channel buffers to separate channel buffers: an input layer widens
 * the signal to the residual channels, the stack fills the skip channels, and an output layer
 * mixes those down. setParams fixes the shape and zeroes the weights, setVariable then loads them
 * layer by layer, and prepare sizes the work areas that process uses. Long blocks are cut into
 * runs that fit those areas, with the layers' memories carrying over from one run to the next.
 */
#include "WaveNetModel.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <utility>

namespace
{
[[noreturn]] void refuse(const std::string& why)
{
    throw std::invalid_argument(why);
}
} // namespace

WaveNetModel::WaveNetModel(std::string activationName, std::vector<int> dilationList)
    : WaveNetModel(std::move(activationName), std::move(dilationList), KernelSet::native())
{
}

// Members initialise in the order the class declares them, so activation and dilations, which move
// from the parameters, must stay declared after the members that read those parameters.
WaveNetModel::WaveNetModel(std::string activationName, std::vector<int> dilationList,
                           const KernelSet& kernels)
    : stack(dilationList, activationName, kernels), inputLayer(1, 1, 1, 1, false, "linear", kernels),
      outputLayer(dilationList.size(), 1, 1, 1, false, "linear", kernels),
      skipChannels(static_cast<int>(dilationList.size())),
      convOutChannels(ActivationLibrary::isGated(activationName) ? 2 : 1),
      activation(std::move(activationName)), dilations(std::move(dilationList))
{
}

void WaveNetModel::checkShape(int inputs, int outputs, int residual, int width,
                              const std::string& activationName, const std::vector<int>& dilationList)
{
    if (inputs < 0)
        refuse("inputChannels is " + std::to_string(inputs) + ", negative");
    if (outputs < 0)
        refuse("outputChannels is " + std::to_string(outputs) + ", negative");
    if (residual < 0)
        refuse("residualChannels is " + std::to_string(residual) + ", negative");
    // Without dilations the stack builds no layers and the width goes unused, so any width passes
    // then.
    if (width < 1 && !dilationList.empty())
        refuse("filterWidth is " + std::to_string(width) + ", less than 1 with " +
               std::to_string(dilationList.size()) + " dilations");
    for (std::size_t k = 0; k < dilationList.size(); ++k)
        if (dilationList[k] < 0)
            refuse("dilation " + std::to_string(k) + " is " + std::to_string(dilationList[k]) + ", negative");

    // In double, so that no shape overflows.
    const double convOut = ActivationLibrary::isGated(activationName) ? 2.0 * residual : residual;
    // Each dilation contributes one set of residual channels: 10 dilations of 16 give 160 skip
    // channels, and no dilations give 0, which leaves room for no outputs.
    const double skip = static_cast<double>(dilationList.size()) * residual;
    if (inputs > convOut)
        refuse("inputChannels is " + std::to_string(inputs) + ", more than the " +
               std::to_string(static_cast<long long>(convOut)) + " channels of the residual convolution");
    if (outputs > skip)
        refuse("outputChannels is " + std::to_string(outputs) + ", more than the " +
               std::to_string(static_cast<long long>(skip)) + " skip channels");
    // The layers count their channels in int.
    constexpr double intLimit = std::numeric_limits<int>::max();
    // With gating, 1500000000 residual channels would make 3000000000 convolution outputs, above
    // the int limit of 2147483647. Passing this check is what lets setParams multiply in int.
    if (convOut > intLimit || skip > intLimit)
        refuse("residualChannels is " + std::to_string(residual) + ", too many to count for " +
               std::to_string(dilationList.size()) + " dilations");
}

void WaveNetModel::setParams(int newInputChannels, int newOutputChannels, int newResidualChannels,
                             int newFilterWidth, std::string newActivation, std::vector<int> newDilations,
                             float newLevelAdjust)
{
    // Comes before any assignment, so a refused shape leaves the current network as it was.
    checkShape(newInputChannels, newOutputChannels, newResidualChannels, newFilterWidth, newActivation,
               newDilations);
    // Stays false if a later step throws, for example when the stack meets an unknown activation
    // name; process then writes silence instead of running a half-built network.
    configured = false;
    levelAdjust = newLevelAdjust;
    inputChannels = newInputChannels;
    outputChannels = newOutputChannels;
    activation = std::move(newActivation);
    residualChannels = newResidualChannels;
    convOutChannels = ActivationLibrary::isGated(activation) ? 2 * residualChannels : residualChannels;
    filterWidth = newFilterWidth;
    dilations = std::move(newDilations);
    skipChannels = static_cast<int>(dilations.size()) * residualChannels;
    inputLayer.reconfigure(static_cast<std::size_t>(inputChannels),
                           static_cast<std::size_t>(residualChannels), "linear");
    outputLayer.reconfigure(static_cast<std::size_t>(skipChannels), static_cast<std::size_t>(outputChannels),
                            "linear");
    stack.setParams(residualChannels, filterWidth, dilations, activation);
    // Must follow the channel counts set above, which give the areas their sizes; the block size
    // itself is kept from before.
    prepare(blockSize);
    configured = true;
}

void WaveNetModel::setVariable(std::vector<float> data, int layerIndex, std::string name)
{
    // With 10 dilations, -1 reaches the input layer, 0 to 9 the stack's layers, and 10 or more the
    // output layer.
    if (layerIndex < 0)
        inputLayer.setVariable(std::move(data), name);
    else if (static_cast<std::size_t>(layerIndex) < dilations.size())
        stack.setVariable(layerIndex, std::move(data), name);
    else
        outputLayer.setVariable(std::move(data), name);
}

void WaveNetModel::prepare(int newBlockSize)
{
    blockSize = std::max(0, newBlockSize);
    // blockSize keeps the full request, but the areas cover one run at most, so a larger block
    // size costs no more memory than maxRunLength samples per channel.
    const auto length = static_cast<std::size_t>(std::min(blockSize, maxRunLength));
    // Never smaller than what the input layer writes.
    convData.resize(static_cast<std::size_t>(std::max(convOutChannels, inputChannels)) * length);
    skipData.resize(static_cast<std::size_t>(skipChannels) * length);
    outputData.resize(static_cast<std::size_t>(outputChannels) * length);
    stack.setBlockSize(static_cast<int>(length));
}

void WaveNetModel::process(const float* const* inputs, float* const* outputs, int numSamples)
{
    if (numSamples <= 0)
        return;
    const auto length = static_cast<std::size_t>(numSamples);
    if (!configured)
    {
        for (int o = 0; o < outputChannels; ++o)
            std::fill_n(outputs[o], length, 0.0f);
        return;
    }
    // A block size of 0 would make the run below 0 and the loop endless, so the first block sets
    // the size here, allocating on the calling thread.
    if (blockSize == 0)
        prepare(numSamples);
    const auto run = static_cast<std::size_t>(std::min(blockSize, maxRunLength));
    // The last run may be shorter: with a run of 64, 150 samples go through as 64, 64 and 22.
    for (std::size_t offset = 0; offset < length; offset += run)
        processRun(inputs, outputs, offset, std::min(run, length - offset));
}

void WaveNetModel::processRun(const float* const* inputs, float* const* outputs, std::size_t offset,
                              std::size_t length)
{
    const int numSamples = static_cast<int>(length);
    // Channels are packed by this run's length, so channel i starts at i * length even in a short
    // last run. All inputs are copied before any output is written, so an output buffer may be the
    // same memory as an input buffer.
    for (int i = 0; i < inputChannels; ++i)
        std::copy_n(inputs[i] + offset, length, convData.data() + static_cast<std::size_t>(i) * length);
    // Works in place: the input channels are replaced by the residual channels, which the stack
    // then updates in the same area.
    inputLayer.process(convData.data(), numSamples);
    stack.process(convData.data(), skipData.data(), numSamples);
    // Reads only the skip channels; the residual output the stack leaves in convData is not used
    // further.
    outputLayer.process(skipData.data(), outputData.data(), numSamples);
    for (int o = 0; o < outputChannels; ++o)
        std::copy_n(outputData.data() + static_cast<std::size_t>(o) * length, length, outputs[o] + offset);
}
