#pragma once

#include "HistoryBuffer.h"
#include "KernelSet.h"

#include <Eigen/Core>

#include <cstddef>
#include <string>
#include <vector>

/** A causal, dilated 1-D convolution over a multichannel signal, in place on blocks in the engine's layout
    (channel c of sample t at c * N + t). It keeps its own memory of past input frames, so its state carries
    from one block to the next whatever the block lengths are.

    The memory is a rewinding history (HistoryBuffer) of (filterWidth - 1) * dilation frames: the kernel
    writes each run's frames into it in its own pass, and every tap reads contiguous memory. */
class DilatedConvolution
{
  public:
    /** Most frames one kernel call handles; longer blocks go through in consecutive runs of this length. */
    static constexpr std::size_t runFrames = 128;

    /** Loading thread: all-zero weights, bias and memory. Throws std::invalid_argument for a filterWidth
        below 1 or a negative dilation, which have no history. */
    DilatedConvolution(std::size_t inChannels, std::size_t outChannels, int filterWidth, int dilation,
                       const KernelSet& kernels = KernelSet::native());

    /** Loading thread: becomes a 1x1 convolution of these channel counts with zero weights and memory. */
    void resize(std::size_t newInChannels, std::size_t newOutChannels);

    /** Loading thread: fills the memory with zero frames. */
    void resetMemory();

    /** Loading thread: all weights and the bias become zero. */
    void resetKernel();

    /** Audio thread: convolves the frame at sampleIndex of a block of numSamples samples and writes the
        output frame back over it. */
    void processSample(float* data, int sampleIndex, int numSamples);

    /** Audio thread: convolves a whole block in place, as processSample for every sample in order. */
    void process(float* data, int numSamples);

    /** Audio thread: as above, from the block `input` into the block `output` of the same length, which is
        either the same memory or does not overlap it. */
    void process(const float* input, float* output, int numSamples);

    /** Audio thread: as process from `input` (which does not overlap `output`), adding each output value to
        the one `output` holds (a residual connection). */
    void processAdding(const float* input, float* output, int numSamples);

    /** Loading thread: "W" fills the taps, "b" the bias (the flat layouts of model files); a shorter array
        leaves the rest zero, a longer one has its surplus ignored; any other name changes nothing. */
    void setVariable(std::vector<float> data, const std::string& name);

    /** Loading thread: the first `count` input channels are weighed at the newest tap only (a mixin of a
        signal into the convolution): their weights at the older taps count as zero whatever "W" says, and
        cost nothing there. 0 (as built and after resize) weighs every input at every tap. */
    void weighAtNewestTapOnly(std::size_t count) noexcept { newestTapOnlyInputs = count; }

    /** Any thread. */
    std::size_t getInChannels() const noexcept { return memory.channels(); }

    /** Any thread. */
    std::size_t getOutChannels() const noexcept { return outChannels; }

    /** Any thread: the bytes a convolution of this shape allocates, in double so that no shape overflows. */
    static double footprintBytes(double inChannelCount, double outChannelCount, double taps, double spacing);

  private:
    std::size_t historyFrames() const;
    void processBlock(const float* input, float* output, int numSamples, bool accumulate);
    void convolveRun(const float* input, std::size_t inputStride, std::size_t count, float* output,
                     std::size_t outputStride, bool accumulate);
    void convolve(ConvolutionTask task, std::size_t count, float* output, std::size_t outputStride,
                  bool accumulate) const;

    // The filterWidth tap matrices stacked: tap d, which weighs the frame d * dilation samples back, in
    // rows d * inChannels onwards; element (i, o) weighs input channel i for output channel o.
    Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor> kernel;
    Eigen::VectorXf bias;
    // A row per input channel: the input channel count is the memory's.
    HistoryBuffer memory;
    Eigen::VectorXf accumulator;
    std::size_t outChannels;
    std::size_t newestTapOnlyInputs = 0;
    int dilation;
    int filterWidth;
    const KernelSet* kernels;
};
