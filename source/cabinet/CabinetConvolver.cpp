#include "CabinetConvolver.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace
{
// JUCE plans its FFTW transforms under a lock of its own; this makes FFTW's planner safe against any other
// user of the library in the host's process too.
void makeFftwPlannerThreadSafe()
{
    static std::once_flag once;
    std::call_once(once, [] { fftwf_make_planner_thread_safe(); });
}
} // namespace

CabinetConvolver::CabinetConvolver(const juce::AudioBuffer<float>& ir, double sampleRate, int blockSizeToUse,
                                   juce::dsp::ConvolutionMessageQueue& queue)
    : blockSize(blockSizeToUse), channels(ir.getNumChannels()), length(ir.getNumSamples()),
      headSize(chooseHeadSize(length, blockSize)),
      convolution(juce::dsp::Convolution::NonUniform{headSize}, queue),
      right(channels > 1 ? static_cast<size_t>(blockSize) : 0u)
{
    makeFftwPlannerThreadSafe();
    juce::AudioBuffer<float> copy;
    copy.makeCopyOf(ir);
    using Convolution = juce::dsp::Convolution;
    convolution.loadImpulseResponse(std::move(copy), sampleRate,
                                    channels > 1 ? Convolution::Stereo::yes : Convolution::Stereo::no,
                                    Convolution::Trim::no, Convolution::Normalise::no);
    // Runs the load just queued on this thread and builds the partitions for this rate and block size.
    convolution.prepare(
        {sampleRate, static_cast<juce::uint32>(blockSize), static_cast<juce::uint32>(channels)});
}

int CabinetConvolver::chooseHeadSize(int irLength, int blockSize)
{
    // Per sample, the head costs about headSize / (1.5 * blockSize) complex multiply-adds for blocks up to
    // 128 (JUCE's transforms are four blocks long there, two beyond) or headSize / blockSize beyond, the
    // rest irLength / headSize: their sum is least at the geometric mean.
    const double perBlock = blockSize <= 128 ? 1.5 * blockSize : static_cast<double>(blockSize);
    const double balanced = std::sqrt(perBlock * std::max(1, irLength));
    const int size = juce::nextPowerOfTwo(static_cast<int>(balanced / std::sqrt(2.0)));
    return std::clamp(size, 2 * juce::nextPowerOfTwo(blockSize), 16384);
}

void CabinetConvolver::process(const float* input, float* const* outputs, int numOutputs,
                               int numSamples) noexcept
{
    float* stereo[] = {outputs[0], numOutputs > 1 ? outputs[1] : right.data()};
    for (int c = 0; c < channels; ++c)
        if (stereo[c] != input)
            std::copy_n(input, numSamples, stereo[c]);
    juce::dsp::AudioBlock<float> block(stereo, static_cast<size_t>(channels),
                                       static_cast<size_t>(numSamples));
    convolution.process(juce::dsp::ProcessContextReplacing<float>(block));
    if (channels == 1 && numOutputs > 1)
        std::copy_n(outputs[0], numSamples, outputs[1]);
    else if (channels == 2 && numOutputs == 1)
    {
        juce::FloatVectorOperations::add(outputs[0], right.data(), numSamples);
        juce::FloatVectorOperations::multiply(outputs[0], 0.5f, numSamples);
    }
}
