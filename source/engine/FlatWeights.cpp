/*
 * Hands out a flat weight list front to back: each read goes through take, which checks the bounds
 * and moves the shared position on.
 */
#include "FlatWeights.h"

#include <stdexcept>
#include <string>

FlatWeights::FlatWeights(const std::vector<float>& list) : weights(&list) {}

const float* FlatWeights::take(std::size_t count)
{
    // Since read never passes the size, the subtraction cannot wrap, while read + count could. A
    // throw leaves the position unchanged.
    if (count > weights->size() - read)
        throw std::out_of_range("the weights end after " + std::to_string(weights->size()) + " values");
    const float* first = weights->data() + read;
    read += count;
    return first;
}

std::vector<float> FlatWeights::convolution(std::size_t outChannels, std::size_t inChannels, std::size_t taps,
                                            float gain)
{
    const float* file = take(outChannels * inChannels * taps);
    std::vector<float> layout(outChannels * inChannels * taps);
    // With 2 outputs, 1 input and 2 taps, the file's a b c d becomes a c b d.
    for (std::size_t o = 0; o < outChannels; ++o)
        for (std::size_t i = 0; i < inChannels; ++i)
            for (std::size_t t = 0; t < taps; ++t)
                layout[(t * inChannels + i) * outChannels + o] = gain * file[(o * inChannels + i) * taps + t];
    return layout;
}

std::vector<float> FlatWeights::values(std::size_t count)
{
    const float* first = take(count);
    return std::vector<float>(first, first + count);
}

float FlatWeights::next()
{
    return *take(1);
}

void FlatWeights::skip(std::size_t count)
{
    take(count);
}
