#pragma once

#include "LayerArray.h"
#include "LayerArrayConfig.h"

#include <cstddef>
#include <string>
#include <vector>

/** A captured amp's network (the layer-array WaveNet of `.nam` files), mono in and mono out: its layer arrays
    one after the other, each taking the previous one's last residual output as its input and adding the
    previous one's head output to its own head sum; the last array's head output times head_scale is the
    output. Built from the same dilated convolutions and kernels as WaveNetModel, it computes each sample
    with the same instructions whatever the block lengths, and allocates nothing while it processes.

    Blocks go through in runs of at most runLength samples (or the prepared size, if smaller), so that a
    block longer than the prepared size needs no larger work areas. */
class LayerArrayModel
{
  public:
    /** Message thread: no layer arrays; the network outputs silence. */
    explicit LayerArrayModel(const KernelSet& kernels = KernelSet::native());

    /** Any thread: the number of flat weights a network of these arrays reads, head_scale (the last value)
        included, in the files' order: array by array, the rechannel's weights; per layer the dilated
        convolution's weights and bias, the input mixin's weights, the 1x1's weights and bias; the head
        rechannel's weights, and its bias with a head bias; after all arrays, head_scale. Saturates at the
        largest std::size_t; meaningful for shapes checkShape accepts. */
    static std::size_t weightCount(const std::vector<LayerArrayConfig>& arrays);

    /** Any thread: whether the engine computes the activation the files name `name`: "Tanh", "Hardtanh",
        "ReLU", "LeakyReLU" (slope 0.01) or "Sigmoid", matched exactly. */
    static bool knowsActivation(const std::string& name);

    /** Any thread: throws std::invalid_argument naming the value for arrays the engine cannot build: none at
        all, a count that is not positive, a kernel_size below 1, an array without dilations or with a
        negative one, an input_size other than the previous array's channels (1 for the first: the input is
        mono), a head_size other than the next array's channels (1 for the last: the output is mono), a
        condition_size other than 1, an activation knowsActivation refuses. Work and memory budgets are the
        caller's to check. */
    static void checkShape(const std::vector<LayerArrayConfig>& arrays);

    /** Message thread, while not processing: rebuilds the network for these arrays with zero memories and
        loads the weights (in the order weightCount gives). Throws std::invalid_argument from checkShape, or
        naming both counts when weights.size() is not weightCount(arrays), and then changes nothing. Allocates
        everything process needs. */
    void setParams(std::vector<LayerArrayConfig> arrays, const std::vector<float>& weights);

    /** Message thread, while not processing, after setParams: afterwards the network computes
        outputGain * f(inputGain * x), where f is the network setParams loaded (an earlier fold is replaced,
        not compounded): the first rechannel's and every input mixin's weights take inputGain, head_scale
        takes outputGain. Keeps the memories. */
    void foldGains(float inputGain, float outputGain);

    /** Any thread: samples of input after which the output no longer depends on what came before: the sum
        over the arrays of (kernel_size - 1) times the sum of their dilations, plus 1, at most INT_MAX; 1
        without arrays. */
    int receptiveField() const noexcept { return field; }

    /** Message thread, while not processing: sizes the work areas for blocks of up to maxBlockSize samples
        (longer blocks still pass, in runs). Keeps the network and its memories. */
    void prepare(int maxBlockSize);

    /** Audio thread: numSamples of mono input to mono output; both may be the same memory. Allocates nothing
        and locks nothing. */
    void process(const float* input, float* output, int numSamples);

    /** The longest run the arrays process at once. */
    static constexpr int runLength = 128;

  private:
    void loadWeights(float inputGain, float outputGain);
    void sizeWorkAreas();
    void processRun(const float* input, float* output, int numSamples);
    float* area(std::size_t offset) noexcept;

    std::vector<LayerArrayConfig> shapes;
    std::vector<LayerArray> arrays;
    std::vector<float> fileWeights;
    float headScale = 0.0f;
    int field = 1;
    int run = runLength;

    // The work areas, each starting on a 64-byte boundary of one allocation, as offsets from its first
    // one: whole vectors of the widest kernels then never straddle two cache lines.
    std::vector<float> arena;
    std::size_t rowsAt = 0;
    std::size_t workAt = 0;
    std::size_t headSumAt = 0;
    std::size_t headOutAt = 0;
    const KernelSet* kernels;
};
