#pragma once

#include "NetworkLayer.h"

#include <cstddef>
#include <string>
#include <vector>

/** The body of the network: one residual layer per dilation. Each layer writes its activated channels to
    its own rows of the skip block and adds its output convolution to its input, which becomes the next
    layer's input. */
class ResidualStack
{
  public:
    /** Loading thread: 1 residual channel, filter width 1. Throws std::invalid_argument for an unknown
        activation name when there are dilations. */
    ResidualStack(std::vector<int> dilations, std::string activation,
                  const KernelSet& kernels = KernelSet::native());

    /** Loading thread: stores the shape and rebuilds every layer with zero weights and memories, then
        resizes the work area at the block length already set. Throws as buildLayers does. */
    void setParams(int newResidualChannels, int newFilterWidth, std::vector<int> newDilations,
                   std::string newActivation);

    /** Loading thread: replaces every layer by a new one. An unknown activation name throws while the first
        is built and leaves the stack without layers. */
    void buildLayers();

    /** Loading thread (and audio thread for a block longer than any before): sizes the work area. */
    void setBlockSize(int newBlockSize);

    /** Audio thread: runs every layer over the block. `data` holds the input (residualChannels channels)
        and receives the last layer's residual output; `skip` has room for every layer's residualChannels
        channels. */
    void process(float* data, float* skip, int numSamples);

    /** Loading thread: forwards to the layer of that index; an index without a layer changes nothing. */
    void setVariable(int layerIndex, std::vector<float> data, const std::string& name);

  private:
    std::vector<NetworkLayer> layers;
    std::vector<int> dilations;
    int residualChannels = 1;
    int filterWidth = 1;
    std::string activation;
    int blockSize = 0;
    // The main convolution's output of a gated layer, which its activation turns into the skip rows.
    std::vector<float> workData;
    const KernelSet* kernels;
};
