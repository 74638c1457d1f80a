#pragma once

// Runs a rate bridge over a whole signal the way a host does, in blocks of chosen lengths, for the bridge's
// tests.

#include "rate/RateBridge.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace bridgeruns
{
/** Feeds input to bridge as channel 0 of blocks of two channels (the second silent), their lengths taken
    from lengths in turn, and returns both channels of what comes out. */
template <typename Chain>
std::vector<std::vector<float>> run(RateBridge& bridge, const std::vector<float>& input,
                                    const std::vector<int>& lengths, Chain&& chain)
{
    std::vector<std::vector<float>> output(2, std::vector<float>(input.size(), 0.0f));
    output[0] = input;
    std::size_t turn = 0;
    for (std::size_t start = 0; start < input.size(); ++turn)
    {
        const int count = std::min(lengths[turn % lengths.size()], static_cast<int>(input.size() - start));
        float* channels[] = {output[0].data() + start, output[1].data() + start};
        juce::AudioBuffer<float> block(channels, 2, count);
        bridge.process(block, chain);
        start += static_cast<std::size_t>(count);
    }
    return output;
}

/** The chain that hears its input and passes it on: it records channel 0 at the model's rate. */
struct Listener
{
    std::vector<float> heard;
    int longestRun = 0;

    void operator()(juce::AudioBuffer<float>& block)
    {
        const float* samples = block.getReadPointer(0);
        heard.insert(heard.end(), samples, samples + block.getNumSamples());
        longestRun = std::max(longestRun, block.getNumSamples());
    }
};
} // namespace bridgeruns
