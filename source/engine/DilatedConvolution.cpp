/*
 * Runs blocks of samples through a dilated convolution by filling in a ConvolutionTask and handing
 * it to the kernel set. processBlock picks the path: the kernel reads separate input directly when
 * no history is needed, otherwise convolveRun feeds it through the history memory in runs of at
 * most runFrames. Both paths meet in convolve, which adds the weights and shape. The kernel and
 * memory sizes depend on each other, so a change of shape resets the memory first and the kernel
 * after it.
 */
#include "DilatedConvolution.h"

#include <algorithm>
#include <stdexcept>

DilatedConvolution::DilatedConvolution(std::size_t inChannelCount, std::size_t outChannelCount, int taps,
                                       int spacing, const KernelSet& kernelSet)
    : outChannels(outChannelCount), dilation(spacing), filterWidth(taps), kernels(&kernelSet)
{
    // These checks keep historyFrames from turning a negative product into a huge unsigned size.
    if (filterWidth < 1)
        throw std::invalid_argument("filterWidth is " + std::to_string(filterWidth) + ", less than 1");
    if (dilation < 0)
        throw std::invalid_argument("dilation is " + std::to_string(dilation) + ", negative");
    accumulator.setZero(static_cast<Eigen::Index>(outChannels));
    // The memory must come before resetKernel, which takes the input channel count from it to size
    // the kernel.
    memory.reset(inChannelCount, historyFrames(), runFrames);
    resetKernel();
}

void DilatedConvolution::resize(std::size_t newInChannels, std::size_t newOutChannels)
{
    outChannels = newOutChannels;
    newestTapOnlyInputs = 0;
    filterWidth = 1;
    dilation = 1;
    accumulator.setZero(static_cast<Eigen::Index>(outChannels));
    memory.reset(newInChannels, historyFrames(), runFrames);
    resetKernel();
}

std::size_t DilatedConvolution::historyFrames() const
{
    // Three taps at dilation 4 reach back (3 - 1) * 4 = 8 frames; one tap or dilation 0 needs
    // none.
    return static_cast<std::size_t>(filterWidth - 1) * static_cast<std::size_t>(dilation);
}

void DilatedConvolution::resetMemory()
{
    memory.reset(memory.channels(), historyFrames(), runFrames);
}

void DilatedConvolution::resetKernel()
{
    kernel.setZero(static_cast<Eigen::Index>(static_cast<std::size_t>(filterWidth) * getInChannels()),
                   static_cast<Eigen::Index>(outChannels));
    bias.setZero(static_cast<Eigen::Index>(outChannels));
}

double DilatedConvolution::footprintBytes(double inChannelCount, double outChannelCount, double taps,
                                          double spacing)
{
    // The 2 * outChannelCount stands for the bias and the accumulator. With 2 inputs, 3 outputs, 2
    // taps and spacing 4, that is 12 + 6 = 18 floats here and 2 * 2 * (4 + 128) = 528 of history.
    const double weights = taps * inChannelCount * outChannelCount + 2.0 * outChannelCount;
    const double history = HistoryBuffer::footprintFloats(inChannelCount, (taps - 1.0) * spacing,
                                                          static_cast<double>(runFrames));
    return (weights + history) * static_cast<double>(sizeof(float)) +
           static_cast<double>(sizeof(DilatedConvolution));
}

void DilatedConvolution::convolveRun(const float* input, std::size_t inputStride, std::size_t count,
                                     float* output, std::size_t outputStride, bool accumulate)
{
    ConvolutionTask task;
    // The kernel writes the run's frames behind the history as it reads them.
    task.history = memory.makeRoom(count);
    task.frameStride = memory.stride();
    task.current = input;
    task.currentStride = inputStride;
    convolve(task, count, output, outputStride, accumulate);
    // Only after the kernel has run: the frames it wrote now count as history, and the next
    // makeRoom points behind them.
    memory.advance(count);
}

void DilatedConvolution::convolve(ConvolutionTask task, std::size_t count, float* output,
                                  std::size_t outputStride, bool accumulate) const
{
    task.weights = kernel.data();
    task.bias = bias.data();
    task.tapSpacing = static_cast<std::size_t>(dilation);
    task.inChannels = getInChannels();
    task.outChannels = outChannels;
    task.filterWidth = static_cast<std::size_t>(filterWidth);
    // weighAtNewestTapOnly accepts any count, so it is capped at the inputs that exist.
    task.newestTapOnlyInputs = std::min(newestTapOnlyInputs, task.inChannels);
    task.output = output;
    task.outputStride = outputStride;
    task.columns = count;
    task.accumulate = accumulate;
    kernels->convolve(task);
}

void DilatedConvolution::processSample(float* data, int sampleIndex, int numSamples)
{
    const auto t = static_cast<std::size_t>(sampleIndex);
    const auto stride = static_cast<std::size_t>(numSamples);
    // The output frame goes to the accumulator first, so no output lands on an input channel of
    // the same frame before the kernel is done. In a block of 64 samples, channel 2 of sample 5 is
    // at 5 + 2 * 64 = 133.
    convolveRun(data + t, stride, 1, accumulator.data(), 1, false);
    for (std::size_t o = 0; o < outChannels; ++o)
        data[t + o * stride] = accumulator[static_cast<Eigen::Index>(o)];
}

void DilatedConvolution::process(float* data, int numSamples)
{
    // Equal pointers make processBlock take the path through the memory, even without history.
    processBlock(data, data, numSamples, false);
}

void DilatedConvolution::process(const float* input, float* output, int numSamples)
{
    processBlock(input, output, numSamples, false);
}

void DilatedConvolution::processAdding(const float* input, float* output, int numSamples)
{
    processBlock(input, output, numSamples, true);
}

void DilatedConvolution::processBlock(const float* input, float* output, int numSamples, bool accumulate)
{
    // A negative length would become a huge one in the cast below.
    if (numSamples <= 0)
        return;
    const auto length = static_cast<std::size_t>(numSamples);
    // Without history, and with the input safe from the outputs, the frames need no copy: the kernel reads
    // them where they are and writes nothing but the output.
    if (historyFrames() == 0 && input != output)
    {
        ConvolutionTask task;
        // This path sets frames instead of history and current, and leaves the memory untouched.
        task.frames = getInChannels() > 0 ? input : nullptr;
        task.frameStride = length;
        convolve(task, length, output, length, accumulate);
    }
    else
        for (std::size_t start = 0; start < length; start += runFrames)
            convolveRun(input + start, length, std::min(runFrames, length - start), output + start, length,
                        accumulate);
}

void DilatedConvolution::setVariable(std::vector<float> data, const std::string& name)
{
    if (name == "W")
    {
        // Zeroing first is what leaves the remaining weights at zero when the data runs out early.
        kernel.setZero();
        const auto taps = static_cast<std::size_t>(filterWidth);
        const std::size_t inChannels = getInChannels();
        std::size_t e = 0;
        // With 2 taps, 1 input and 2 outputs, the values a b c d put a b in row 1 (the older tap)
        // and c d in row 0 (the newest).
        for (std::size_t t = 0; t < taps; ++t)
            for (std::size_t i = 0; i < inChannels; ++i)
                for (std::size_t o = 0; o < outChannels; ++o, ++e)
                {
                    if (e == data.size())
                        return;
                    // The file lists the oldest tap first.
                    kernel(static_cast<Eigen::Index>((taps - 1 - t) * inChannels + i),
                           static_cast<Eigen::Index>(o)) = data[e];
                }
    }
    else if (name == "b")
    {
        bias.setZero();
        const std::size_t count = std::min(data.size(), outChannels);
        for (std::size_t o = 0; o < count; ++o)
            bias[static_cast<Eigen::Index>(o)] = data[o];
    }
}
