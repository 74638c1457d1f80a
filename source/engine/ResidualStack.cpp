/*
 * Chains residual layers over one block: each updates data in place for the next and leaves its
 * activated channels in its own part of skip. The shape fields drive both the layers and the
 * shared work area, so setParams stores them first, then rebuilds, then resizes.
 */
#include "ResidualStack.h"

#include <algorithm>
#include <utility>

ResidualStack::ResidualStack(std::vector<int> newDilations, std::string newActivation,
                             const KernelSet& kernelSet)
    : dilations(std::move(newDilations)), activation(std::move(newActivation)), kernels(&kernelSet)
{
    buildLayers();
}

void ResidualStack::setParams(int newResidualChannels, int newFilterWidth, std::vector<int> newDilations,
                              std::string newActivation)
{
    residualChannels = newResidualChannels;
    filterWidth = newFilterWidth;
    dilations = std::move(newDilations);
    activation = std::move(newActivation);
    buildLayers();
    setBlockSize(blockSize);
}

void ResidualStack::buildLayers()
{
    layers.clear();
    layers.reserve(dilations.size());
    // Input and output counts are equal in each layer, since its result is added back onto its
    // input.
    const auto channels = static_cast<std::size_t>(residualChannels);
    for (const int dilation : dilations)
        layers.emplace_back(channels, channels, filterWidth, dilation, true, activation, *kernels);
}

void ResidualStack::setBlockSize(int newBlockSize)
{
    blockSize = std::max(0, newBlockSize);
    // Only gated layers need the area, and they share it because they run one after another: 16
    // residual channels at 64 samples take 32 * 64 = 2048 floats.
    const std::size_t workChannels =
        static_cast<std::size_t>(ActivationLibrary::isGated(activation) ? 2 * residualChannels : 0);
    workData.resize(workChannels * static_cast<std::size_t>(blockSize));
}

void ResidualStack::process(float* data, float* skip, int numSamples)
{
    if (numSamples <= 0)
        return;
    if (numSamples > blockSize)
        setBlockSize(numSamples);
    // Skip rows are packed by this call's length, not by blockSize: with 16 channels and 64
    // samples, layer 2 starts at 2048.
    const std::size_t count =
        static_cast<std::size_t>(residualChannels) * static_cast<std::size_t>(numSamples);
    for (std::size_t i = 0; i < layers.size(); ++i)
        layers[i].processWithSkip(data, skip + i * count, workData.data(), numSamples);
}

void ResidualStack::setVariable(int layerIndex, std::vector<float> data, const std::string& name)
{
    if (layerIndex >= 0 && static_cast<std::size_t>(layerIndex) < layers.size())
        layers[static_cast<std::size_t>(layerIndex)].setVariable(std::move(data), name);
}
