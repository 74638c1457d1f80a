#pragma once

#include "ActivationLibrary.h"
#include "DilatedConvolution.h"

#include <cstddef>
#include <string>
#include <vector>

/** One layer of the network: a main dilated convolution, an activation over its whole output block and,
    optionally, a 1x1 output convolution. Works on blocks in the engine's layout. */
class NetworkLayer
{
  public:
    /** Loading thread. The main convolution maps inChannels to outChannels, or to twice as many for a gated
        activation. An unknown activation name throws, after both convolutions were built,
        std::invalid_argument("Received unkown activation name."). */
    NetworkLayer(std::size_t inChannels, std::size_t outChannels, int filterWidth, int dilation,
                 bool useOutputConv, const std::string& activation,
                 const KernelSet& kernels = KernelSet::native());

    /** Loading thread: becomes a 1x1 layer without output convolution, with zero weights and memories. An
        unknown activation name throws before anything changes. */
    void reconfigure(std::size_t inChannels, std::size_t outChannels, const std::string& activation);

    /** Audio thread: in place, the main convolution, the activation, then the output convolution if the
        layer has one. */
    void process(float* data, int numSamples);

    /** Audio thread: as above, from the block `input` into the block `output`, which is either the same
        memory or does not overlap it. */
    void process(const float* input, float* output, int numSamples);

    /** Audio thread: one residual layer over a block. `data` holds the layer's input and receives the
        residual output: the input plus the output convolution of the activated channels (or, without an
        output convolution, plus the activated channels). The activated channels go to `skip`; `work` has
        room for the main convolution's output when the activation is gated. The three do not overlap. */
    void processWithSkip(float* data, float* skip, float* work, int numSamples);

    /** Loading thread: "W_conv"/"W" and "b_conv"/"b" reach the main convolution, "W_out" and "b_out" the
        output convolution; any other name changes nothing. */
    void setVariable(std::vector<float> data, const std::string& name);

  private:
    DilatedConvolution conv;
    DilatedConvolution outConv;
    bool useOutputConv;
    bool gated;
    ActivationFunction activationFunction;
    // The gated activation written straight to the skip rows; null for the others.
    GateFunction gateFunction;
    const KernelSet* kernels;
};
