#include "DilatedConvolution.h"

#include <algorithm>
#include <stdexcept>

namespace
{
// With no history the ring needs no second copy: every run starts at slot 0.
template <typename Count>
Count ringRowLength(Count history)
{
    const auto run = static_cast<Count>(DilatedConvolution::runFrames);
    return history == 0 ? run : 2 * (history + run);
}
} // namespace

DilatedConvolution::DilatedConvolution(std::size_t inChannelCount, std::size_t outChannelCount, int taps,
                                       int spacing, const KernelSet& kernelSet)
    : dilation(spacing), inChannels(inChannelCount), outChannels(outChannelCount), filterWidth(taps),
      kernels(&kernelSet)
{
    if (filterWidth < 1)
        throw std::invalid_argument("filterWidth is " + std::to_string(filterWidth) + ", less than 1");
    if (dilation < 0)
        throw std::invalid_argument("dilation is " + std::to_string(dilation) + ", negative");
    accumulator.setZero(static_cast<Eigen::Index>(outChannels));
    resetMemory();
    resetKernel();
}

void DilatedConvolution::resize(std::size_t newInChannels, std::size_t newOutChannels)
{
    inChannels = newInChannels;
    outChannels = newOutChannels;
    filterWidth = 1;
    dilation = 1;
    accumulator.setZero(static_cast<Eigen::Index>(outChannels));
    resetMemory();
    resetKernel();
}

std::size_t DilatedConvolution::historyFrames() const
{
    return static_cast<std::size_t>(filterWidth - 1) * static_cast<std::size_t>(dilation);
}

void DilatedConvolution::resetMemory()
{
    const std::size_t history = historyFrames();
    ringFrames = history + runFrames;
    memory.setZero(static_cast<Eigen::Index>(ringRowLength(history)), static_cast<Eigen::Index>(inChannels));
    position = 0;
}

void DilatedConvolution::resetKernel()
{
    kernel.setZero(static_cast<Eigen::Index>(static_cast<std::size_t>(filterWidth) * inChannels),
                   static_cast<Eigen::Index>(outChannels));
    bias.setZero(static_cast<Eigen::Index>(outChannels));
}

double DilatedConvolution::footprintBytes(double inChannelCount, double outChannelCount, double taps,
                                          double spacing)
{
    const double weights = taps * inChannelCount * outChannelCount + 2.0 * outChannelCount;
    const double ring = inChannelCount * ringRowLength((taps - 1.0) * spacing);
    return (weights + ring) * static_cast<double>(sizeof(float)) +
           static_cast<double>(sizeof(DilatedConvolution));
}

void DilatedConvolution::convolveRun(const float* input, std::size_t inputStride, std::size_t count,
                                     float* output, std::size_t outputStride)
{
    const std::size_t history = historyFrames();
    const auto slot = static_cast<std::size_t>(position);
    const std::size_t beforeWrap = std::min(count, ringFrames - slot);
    const auto head = static_cast<Eigen::Index>(beforeWrap);
    const auto tail = static_cast<Eigen::Index>(count - beforeWrap);
    for (std::size_t i = 0; i < inChannels; ++i)
    {
        const Eigen::Map<const Eigen::VectorXf> frames(input + i * inputStride,
                                                       static_cast<Eigen::Index>(count));
        auto ring = memory.col(static_cast<Eigen::Index>(i));
        ring.segment(static_cast<Eigen::Index>(slot), head) = frames.head(head);
        ring.head(tail) = frames.tail(tail);
        if (history > 0)
        {
            ring.segment(static_cast<Eigen::Index>(slot + ringFrames), head) = frames.head(head);
            ring.segment(static_cast<Eigen::Index>(ringFrames), tail) = frames.tail(tail);
        }
    }
    // The window from `history` frames before the run to its end, read from whichever copy holds it whole.
    const float* window =
        inChannels > 0 ? memory.data() + (slot + ringFrames - history) % ringFrames + history : nullptr;
    convolveFrames(window, static_cast<std::size_t>(memory.rows()), count, output, outputStride);
    if (history > 0)
        position = static_cast<int>((slot + count) % ringFrames);
}

void DilatedConvolution::convolveFrames(const float* frames, std::size_t frameStride, std::size_t count,
                                        float* output, std::size_t outputStride) const
{
    ConvolutionTask task;
    task.weights = kernel.data();
    task.bias = bias.data();
    task.input = frames;
    task.inputStride = frameStride;
    task.tapSpacing = static_cast<std::size_t>(dilation);
    task.inChannels = inChannels;
    task.outChannels = outChannels;
    task.filterWidth = static_cast<std::size_t>(filterWidth);
    task.output = output;
    task.outputStride = outputStride;
    task.columns = count;
    kernels->convolve(task);
}

void DilatedConvolution::processSample(float* data, int sampleIndex, int numSamples)
{
    const auto t = static_cast<std::size_t>(sampleIndex);
    const auto stride = static_cast<std::size_t>(numSamples);
    convolveRun(data + t, stride, 1, accumulator.data(), 1);
    for (std::size_t o = 0; o < outChannels; ++o)
        data[t + o * stride] = accumulator[static_cast<Eigen::Index>(o)];
}

void DilatedConvolution::process(float* data, int numSamples)
{
    process(data, data, numSamples);
}

void DilatedConvolution::process(const float* input, float* output, int numSamples)
{
    if (numSamples <= 0)
        return;
    const auto length = static_cast<std::size_t>(numSamples);
    // Without history the ring only keeps the input safe from outputs written over it.
    if (historyFrames() == 0 && input != output)
        convolveFrames(inChannels > 0 ? input : nullptr, length, length, output, length);
    else
        for (std::size_t start = 0; start < length; start += runFrames)
            convolveRun(input + start, length, std::min(runFrames, length - start), output + start, length);
}

void DilatedConvolution::setVariable(std::vector<float> data, const std::string& name)
{
    if (name == "W")
    {
        kernel.setZero();
        const auto taps = static_cast<std::size_t>(filterWidth);
        std::size_t e = 0;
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
