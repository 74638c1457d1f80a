/*
 * Computes the reference output in one pass over the arrays, each stage finishing the whole signal
 * before the next begins. An array maps its input to its channels, runs its dilated layers on that
 * residual signal while summing their activations, and turns the sum into a head output. The
 * residual becomes the next array's input and the head output the start of its sum, and the last
 * head output is scaled into the result. Weights are taken just before they are used, so the order
 * of the statements is the layout of the flat list.
 */
#pragma once

// A captured amp's layer-array network written plainly in double, from its description: whole signals, one
// loop over samples, channels and taps per stage, the flat weights read in the files' order by a cursor of
// its own. The engine's LayerArrayModel is checked against it.

#include "LayerArrayConfig.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

namespace reference
{
// The names are case-sensitive, and an unknown one throws instead of passing the value through.
// LeakyReLU keeps a hundredth of a negative input, so -2 becomes -0.02.
inline double captureActivation(const std::string& name, double x)
{
    if (name == "Tanh")
        return std::tanh(x);
    if (name == "Hardtanh")
        return std::min(1.0, std::max(-1.0, x));
    if (name == "ReLU")
        return x > 0.0 ? x : 0.0;
    if (name == "LeakyReLU")
        return x > 0.0 ? x : 0.01 * x;
    if (name == "Sigmoid")
        return 1.0 / (1.0 + std::exp(-x));
    throw std::invalid_argument("unknown activation " + name);
}

/** channel x sample */
using Signal = std::vector<std::vector<double>>;

inline Signal zeros(int channels, std::size_t length)
{
    return Signal(static_cast<std::size_t>(channels), std::vector<double>(length, 0.0));
}

/** The network's output for a whole input signal that silence precedes. */
inline std::vector<double> layerArrayNetwork(const std::vector<LayerArrayConfig>& arrays,
                                             const std::vector<float>& weights,
                                             const std::vector<float>& input)
{
    // The read position shared by the lambdas below. Moving one read past another would give wrong
    // values to both without an error, since only the total count is checked.
    std::size_t cursor = 0;
    const auto take = [&]()
    {
        if (cursor == weights.size())
            throw std::invalid_argument("too few weights");
        return static_cast<double>(weights[cursor++]);
    };
    // out x in (x taps) in the files' order: per output, per input, the oldest tap first.
    const auto matrix = [&](int rows, int columns)
    {
        // Filled row by row, so the column index runs fastest.
        Signal m = zeros(rows, static_cast<std::size_t>(columns));
        for (auto& row : m)
            for (double& value : row)
                value = take();
        return m;
    };
    const auto vector = [&](int count)
    {
        std::vector<double> v(static_cast<std::size_t>(count));
        for (double& value : v)
            value = take();
        return v;
    };

    const std::size_t length = input.size();
    // The raw input is kept for the whole run because each layer of each array mixes it in again,
    // not just the first.
    const Signal x{std::vector<double>(input.begin(), input.end())};
    Signal layerInput = x;
    Signal head;
    for (std::size_t a = 0; a < arrays.size(); ++a)
    {
        const LayerArrayConfig& shape = arrays[a];
        const int channels = shape.channels;
        // When gated, outputs from index channels upward are the gates of the outputs below.
        const int convOut = shape.gated ? 2 * channels : channels;
        const int taps = shape.kernelSize;

        // This mapping to the array's channels has no bias, so no bias is read for it.
        const Signal rechannel = matrix(channels, shape.inputSize);
        Signal residual = zeros(channels, length);
        for (std::size_t t = 0; t < length; ++t)
            for (int o = 0; o < channels; ++o)
                for (int i = 0; i < shape.inputSize; ++i)
                    residual[o][t] += rechannel[o][i] * layerInput[i][t];

        // A later array adds its activations onto the previous head output, which requires the
        // previous head size to equal this array's channels.
        Signal headSum = a == 0 ? zeros(channels, length) : head;
        for (const int dilation : shape.dilations)
        {
            // Read order within a layer: convolution, its bias, mix-in, output matrix, output
            // bias. With 5 ungated channels and 3 taps that is 75 + 5 + 5 + 25 + 5 = 115 weights.
            std::vector<Signal> conv(static_cast<std::size_t>(convOut));
            for (auto& perOutput : conv)
                perOutput = matrix(channels, taps);
            const std::vector<double> convBias = vector(convOut);
            const Signal mixin = matrix(convOut, shape.conditionSize);
            const Signal outWeights = matrix(channels, channels);
            const std::vector<double> outBias = vector(channels);

            // The convolution is finished for the whole signal before the residual is updated
            // below. Updating sample by sample would not matter for the current one, but later
            // samples would read back values that already contain this layer's output.
            Signal z = zeros(convOut, length);
            for (std::size_t t = 0; t < length; ++t)
                for (int o = 0; o < convOut; ++o)
                {
                    // Column 0 of the mix-in is the one applied, which fits the single mono
                    // condition signal.
                    double sum = convBias[o] + mixin[o][0] * x[0][t];
                    for (int i = 0; i < channels; ++i)
                        for (int k = 0; k < taps; ++k)
                        {
                            // Tap k reads (taps - 1 - k) * dilation samples back; silence before the start.
                            const long back = static_cast<long>(taps - 1 - k) * dilation;
                            // With 3 taps and a dilation of 9, taps 0, 1 and 2 read 18, 9 and 0
                            // samples back, so at t = 10 tap 0 contributes nothing.
                            if (static_cast<long>(t) >= back)
                                sum += conv[o][i][k] * residual[i][t - static_cast<std::size_t>(back)];
                        }
                    z[o][t] = sum;
                }

            Signal activated = zeros(channels, length);
            for (std::size_t t = 0; t < length; ++t)
                for (int c = 0; c < channels; ++c)
                    activated[c][t] = shape.gated ? captureActivation(shape.activation, z[c][t]) *
                                                        captureActivation("Sigmoid", z[c + channels][t])
                                                  : captureActivation(shape.activation, z[c][t]);

            for (std::size_t t = 0; t < length; ++t)
                for (int o = 0; o < channels; ++o)
                {
                    double sum = outBias[o];
                    for (int i = 0; i < channels; ++i)
                        sum += outWeights[o][i] * activated[i][t];
                    // The residual receives the activation through the output matrix and bias,
                    // while the head sum takes it unmixed.
                    residual[o][t] += sum;
                    headSum[o][t] += activated[o][t];
                }
        }

        const Signal headWeights = matrix(shape.headSize, channels);
        // Without a head bias nothing is read here, so the flag also decides where the next
        // array's weights begin.
        const std::vector<double> headBias =
            shape.headBias ? vector(shape.headSize) : std::vector<double>(shape.headSize, 0.0);
        head = zeros(shape.headSize, length);
        for (std::size_t t = 0; t < length; ++t)
            for (int o = 0; o < shape.headSize; ++o)
            {
                double sum = headBias[o];
                for (int c = 0; c < channels; ++c)
                    sum += headWeights[o][c] * headSum[c][t];
                head[o][t] = sum;
            }
        layerInput = residual;
    }
    // The scale is the last weight, and anything left after it means the shape and the list do not
    // belong together. For two ungated arrays with 5 and 3 channels, 4 and 3 dilations, 3 taps and
    // a head bias on the first alone, the total is 483 + 153 + 1 = 637.
    const double headScale = take();
    if (cursor != weights.size())
        throw std::invalid_argument("too many weights");
    std::vector<double> output(length);
    // The first head channel is the mono output, so there must be at least one array.
    for (std::size_t t = 0; t < length; ++t)
        output[t] = headScale * head[0][t];
    return output;
}
} // namespace reference
