#pragma once

#include "NetworkLayer.h"
#include "ResidualStack.h"

#include <string>
#include <vector>

/** The amplifier's neural network: a 1x1 input layer, the residual stack of dilated convolutions and a 1x1
    output layer that mixes every layer's skip channels. The engine's one entry point for the rest of the
    system.

    Blocks go through the layers in runs of at most maxRunLength samples (or the prepared size, if smaller),
    which keeps the work areas in the cache and lets a block longer than the prepared size pass without
    allocating. Every stage is causal and computes each column with the same instructions, so the output is
    the same as in one piece. */
class WaveNetModel
{
  public:
    /** Loading thread: 1 -> 1 channels with all weights zero, so the network outputs silence. */
    WaveNetModel(std::string activation, std::vector<int> dilations);

    /** Loading thread: as above, running on the given kernel set instead of the CPU's native one. */
    WaveNetModel(std::string activation, std::vector<int> dilations, const KernelSet& kernels);

    /** Host's prepare thread, while no block is processed: sizes the work areas for blocks of up to
        blockSize samples. Keeps the model and its memories of past samples. */
    void prepare(int newBlockSize);

    /** Audio thread: reads getInputChannels() channels of numSamples samples from inputs and writes
        getOutputChannels() channels to outputs. Both may be the same array and memory. Allocates nothing
        once prepared. After a setParams that failed on its activation name it writes zeros. */
    void process(const float* const* inputs, float* const* outputs, int numSamples);

    /** Loading thread, while processing is suspended: rebuilds the network for a model's shape with zero
        weights and memories. A shape that checkShape refuses throws from it and changes nothing. An unknown
        activation name (with dilations) throws std::invalid_argument("Received unkown activation name.")
        from building the residual layers; the network then outputs zeros until a setParams succeeds. */
    void setParams(int newInputChannels, int newOutputChannels, int newResidualChannels, int newFilterWidth,
                   std::string newActivation, std::vector<int> newDilations, float newLevelAdjust);

    /** Loading thread: loads one weight array. A negative layerIndex reaches the input layer, 0 up to the
        number of dilations - 1 that residual layer, any other the output layer. */
    void setVariable(std::vector<float> data, int layerIndex, std::string name);

    /** Any thread: throws std::invalid_argument naming the offending value if setParams would refuse this
        shape, which would break what the layers rely on: negative channel counts, a filterWidth below 1 with
        dilations, negative dilations, more input channels than the residual convolution's outputs, more
        output channels than skip channels. How large a shape may be is the model checks' (source/model).
        Looks the activation up only by isGated; changes nothing. */
    static void checkShape(int inputChannels, int outputChannels, int residualChannels, int filterWidth,
                           const std::string& activation, const std::vector<int>& dilations);

    /** Any thread: the channels process reads from its inputs. */
    int getInputChannels() const noexcept { return inputChannels; }

    /** Any thread: the channels process writes to its outputs. */
    int getOutputChannels() const noexcept { return outputChannels; }

    /** The model file's level factor, applied by the processor after the network. */
    float levelAdjust = 0.0f;

  private:
    /** The longest run the layers process at once: longer blocks go through in runs of this length, which
        keeps the work areas in the cache. */
    static constexpr int maxRunLength = 128;

    void processRun(const float* const* inputs, float* const* outputs, std::size_t offset,
                    std::size_t length);

    ResidualStack stack;
    NetworkLayer inputLayer;
    NetworkLayer outputLayer;
    int inputChannels = 1;
    int outputChannels = 1;
    int filterWidth = 1;
    int skipChannels;
    int residualChannels = 1;
    int convOutChannels;
    std::string activation;
    std::vector<int> dilations;
    int blockSize = 0;
    std::vector<float> convData;
    std::vector<float> skipData;
    std::vector<float> outputData;
    /** False while the layers do not match the stored shape (after a failed setParams). */
    bool configured = true;
};
