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

/** A JUCE convolution of `length` samples of ir from `start`, partitioned and prepared for this rate and
    calls of up to blockSize samples. */
template <typename Configuration>
std::unique_ptr<juce::dsp::Convolution>
makeConvolution(Configuration configuration, const juce::AudioBuffer<float>& ir, int start, int length,
                double sampleRate, int blockSize, juce::dsp::ConvolutionMessageQueue& queue)
{
    using Convolution = juce::dsp::Convolution;
    auto convolution = std::make_unique<Convolution>(configuration, queue);
    juce::AudioBuffer<float> part(ir.getNumChannels(), length);
    for (int c = 0; c < ir.getNumChannels(); ++c)
        part.copyFrom(c, 0, ir, c, start, length);
    convolution->loadImpulseResponse(std::move(part), sampleRate,
                                     ir.getNumChannels() > 1 ? Convolution::Stereo::yes
                                                             : Convolution::Stereo::no,
                                     Convolution::Trim::no, Convolution::Normalise::no);
    // Runs the load just queued on this thread and builds the partitions for this rate and block size.
    convolution->prepare(
        {sampleRate, static_cast<juce::uint32>(blockSize), static_cast<juce::uint32>(ir.getNumChannels())});
    return convolution;
}
} // namespace

CabinetConvolver::CabinetConvolver(const juce::AudioBuffer<float>& ir, double sampleRate, int blockSize,
                                   juce::dsp::ConvolutionMessageQueue& queue)
    : channels(ir.getNumChannels())
{
    makeFftwPlannerThreadSafe();
    const int length = ir.getNumSamples();
    const int headSize = chooseHeadSize(std::min(length, sliceLength), blockSize);
    using Convolution = juce::dsp::Convolution;
    first = makeConvolution(Convolution::NonUniform{headSize}, ir, 0, std::min(length, sliceLength),
                            sampleRate, blockSize, queue);
    const int later = (length - 1) / sliceLength;
    std::vector<float> silence(static_cast<size_t>(blockSize) * static_cast<size_t>(channels), 0.0f);
    for (int k = 0; k < later; ++k)
    {
        const int start = (k + 1) * sliceLength;
        auto slice = makeConvolution(Convolution::Latency{slicePartition}, ir, start,
                                     std::min(sliceLength, length - start), sampleRate, blockSize, queue);
        // Its results come slicePartition samples late, so it hears the input that much less long ago.
        const int delay = start - slicePartition;
        // Staggered: blocks of silence ahead of the input move the call in which its partitions fall due,
        // apart from the other slices' and from the first slice's (at multiples of headSize).
        int shift = (k + 1) * (slicePartition / (later + 1)) / blockSize * blockSize + blockSize;
        if (shift % headSize == 0)
            shift += blockSize;
        float* zeros[] = {silence.data(), silence.data() + (channels - 1) * blockSize};
        juce::dsp::AudioBlock<float> block(zeros, static_cast<size_t>(channels),
                                           static_cast<size_t>(blockSize));
        for (int done = 0; done < shift; done += blockSize)
            slice->process(juce::dsp::ProcessContextReplacing<float>(block));
        laterSlices.push_back({std::move(slice), delay});
    }
    if (later > 0)
    {
        history.assign(static_cast<size_t>(juce::nextPowerOfTwo(length + blockSize)), 0.0f);
        for (auto& channel : work)
            channel.assign(static_cast<size_t>(blockSize), 0.0f);
    }
    if (channels > 1)
        right.assign(static_cast<size_t>(blockSize), 0.0f);
}

CabinetConvolver::~CabinetConvolver() = default;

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
    if (!laterSlices.empty())
    {
        const int mask = static_cast<int>(history.size()) - 1;
        for (int i = 0; i < numSamples; ++i)
            history[static_cast<size_t>((historyPosition + i) & mask)] = input[i];
    }
    float* stereo[] = {outputs[0], numOutputs > 1 ? outputs[1] : right.data()};
    for (int c = 0; c < channels; ++c)
        if (stereo[c] != input)
            std::copy_n(input, numSamples, stereo[c]);
    juce::dsp::AudioBlock<float> block(stereo, static_cast<size_t>(channels),
                                       static_cast<size_t>(numSamples));
    first->process(juce::dsp::ProcessContextReplacing<float>(block));
    if (!laterSlices.empty())
        convolveLaterSlices(stereo, numSamples);
    if (channels == 1 && numOutputs > 1)
        std::copy_n(outputs[0], numSamples, outputs[1]);
    else if (channels == 2 && numOutputs == 1)
    {
        juce::FloatVectorOperations::add(outputs[0], right.data(), numSamples);
        juce::FloatVectorOperations::multiply(outputs[0], 0.5f, numSamples);
    }
}

void CabinetConvolver::convolveLaterSlices(float* const* outputs, int numSamples) noexcept
{
    const int mask = static_cast<int>(history.size()) - 1;
    for (const Slice& slice : laterSlices)
    {
        const int from = (historyPosition - slice.delay) & mask;
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < numSamples; ++i)
                work[c][static_cast<size_t>(i)] = history[static_cast<size_t>((from + i) & mask)];
        float* parts[] = {work[0].data(), work[1].data()};
        juce::dsp::AudioBlock<float> block(parts, static_cast<size_t>(channels),
                                           static_cast<size_t>(numSamples));
        slice.convolution->process(juce::dsp::ProcessContextReplacing<float>(block));
        for (int c = 0; c < channels; ++c)
            juce::FloatVectorOperations::add(outputs[c], work[c].data(), numSamples);
    }
    historyPosition = (historyPosition + numSamples) & mask;
}
