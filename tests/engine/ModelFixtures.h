/*
 * Builds matched inputs for comparing WaveNetModel with its plain reference. A shape and a seed
 * give a Model, a list of named weight arrays, which load and makeReference hand to the two
 * implementations in the same order, so that a difference in output cannot come from the weights.
 * The signal generators are seeded too, and runInBlocks drives any network with the planar process
 * call while cutting the stream as asked.
 */
#pragma once

// Shapes, random weights and test signals shared by the engine's tests and benchmark.

#include "../../source/model/ModelChecks.h"
#include "ReferenceWaveNet.h"
#include "WaveNetModel.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace fixtures
{
// In Hz. The plucked signal takes both its time scale and its note spacing from this.
constexpr int sampleRate = 48000;

// The fields stand in the order in which setParams and the reference's constructor take them. The
// residual count is the number of channels between layers, and width is the number of taps in each
// dilated convolution.
struct Shape
{
    int inputs;
    int outputs;
    int residual;
    int width;
    std::string activation;
    std::vector<int> dilations;
};

/** The shape of the two models built into the plug-in. */
inline Shape builtInShape()
{
    // The dilations sum to 1023, so three taps look back 2 * 1023 = 2046 samples. Gating doubles
    // the 10 convolution outputs to 20.
    return {1, 1, 10, 3, "gated", {1, 2, 4, 8, 16, 32, 64, 128, 256, 512}};
}

// One weight array with its address. Layer -1 is the input layer, 0 up to the number of dilations
// minus one are the stacked layers, and the number of dilations itself is the output layer.
struct Variable
{
    int layer;
    std::string name;
    std::vector<float> data;
};

struct Model
{
    Shape shape;
    std::vector<Variable> variables;
};

/** Every weight array of the shape with its exact count, uniform within +-gain / sqrt(fan-in) (biases a tenth
   of that), which keeps the stream of a deep stack neither tiny nor saturated. */
inline Model randomModel(const Shape& shape, unsigned seed, float gain = 1.0f)
{
    // One generator serves the arrays in turn, so adding, resizing or reordering a variable
    // changes the values of those after it.
    std::mt19937 random(seed);
    const auto values = [&](int count, int fanIn, float scale)
    {
        // For the built-in shape a convolution has a fan-in of 3 * 10 = 30 and thus a limit of
        // 0.183 at gain 1, while a bias gets 0.1. The lower bound of 1 avoids a division by zero
        // when there are no dilations and the output layer's fan-in is 0.
        const float limit = scale * gain / std::sqrt(static_cast<float>(std::max(fanIn, 1)));
        std::uniform_real_distribution<float> uniform(-limit, limit);
        std::vector<float> data(static_cast<std::size_t>(count));
        for (float& value : data)
            value = uniform(random);
        return data;
    };
    const int r = shape.residual;
    // A gated layer computes a signal half and a gate half. For the built-in shape W_conv then
    // holds 3 * 10 * 20 = 600 values.
    const int convOut = reference::isGated(shape.activation) ? 2 * r : r;
    const int layers = static_cast<int>(shape.dilations.size());
    const int skip = layers * r;

    Model model{shape, {}};
    model.variables.push_back({-1, "W", values(shape.inputs * r, shape.inputs, 1.0f)});
    model.variables.push_back({-1, "b", values(r, 1, 0.1f)});
    for (int l = 0; l < layers; ++l)
    {
        model.variables.push_back({l, "W_conv", values(shape.width * r * convOut, shape.width * r, 1.0f)});
        model.variables.push_back({l, "b_conv", values(convOut, 1, 0.1f)});
        model.variables.push_back({l, "W_out", values(r * r, r, 1.0f)});
        model.variables.push_back({l, "b_out", values(r, 1, 0.1f)});
    }
    // The output layer reads the skip outputs of the whole stack side by side, 10 * 10 = 100
    // channels for the built-in shape.
    model.variables.push_back({layers, "W", values(skip * shape.outputs, skip, 1.0f)});
    model.variables.push_back({layers, "b", values(shape.outputs, 1, 0.1f)});
    return model;
}

/** Whether the model checks take the shape (what a model file may ask for). Callers compile
    source/model/ModelChecks.cpp. */
inline bool accepted(const Shape& s)
{
    // The check answers with the reason for a refusal, so an empty string means the shape is
    // accepted.
    return ModelChecks::refusalOf(s.inputs, s.outputs, s.residual, s.width, s.activation, s.dilations)
        .empty();
}

// The shape goes in before the variables, whose layer numbers and sizes have meaning only relative
// to it.
inline void load(WaveNetModel& network, const Model& model, float levelAdjust = 0.0f)
{
    const Shape& s = model.shape;
    network.setParams(s.inputs, s.outputs, s.residual, s.width, s.activation, s.dilations, levelAdjust);
    for (const Variable& variable : model.variables)
        network.setVariable(variable.data, variable.layer, variable.name);
}

inline reference::WaveNet makeReference(const Model& model)
{
    const Shape& s = model.shape;
    reference::WaveNet network(s.inputs, s.outputs, s.residual, s.width, s.activation, s.dilations);
    for (const Variable& variable : model.variables)
        network.setVariable(variable.data, variable.layer, variable.name);
    return network;
}

inline std::vector<float> noise(std::size_t length, unsigned seed, float amplitude = 0.5f)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> uniform(-amplitude, amplitude);
    std::vector<float> signal(length);
    for (float& value : signal)
        value = uniform(random);
    return signal;
}

/** Plucked notes, one every half second: decaying harmonics of a random open-position pitch. */
inline std::vector<float> pluckedGuitar(std::size_t length, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> pitch(82.4, 660.0);
    std::vector<float> signal(length, 0.0f);
    // 24000 samples, half a second.
    const std::size_t noteLength = sampleRate / 2;
    for (std::size_t start = 0; start < length; start += noteLength)
    {
        const double f0 = pitch(random);
        // A note sounds for up to two note lengths, so it overlaps the next one and the samples
        // are added. When it is cut after a second, its fundamental has decayed to e^-5, about 0.7
        // percent.
        for (std::size_t n = start; n < std::min(length, start + 2 * noteLength); ++n)
        {
            const double t = static_cast<double>(n - start) / sampleRate;
            double value = 0.0;
            // Harmonic k starts at 1 / k and decays at 3 + 2k per second, so higher ones fade
            // sooner. The highest possible, 8 * 660 = 5280 Hz, lies well below half the sample
            // rate.
            for (int k = 1; k <= 8; ++k)
                value += std::sin(2.0 * M_PI * k * f0 * t) * std::exp(-t * (3.0 + 2.0 * k)) / k;
            signal[n] += static_cast<float>(0.4 * value);
        }
    }
    return signal;
}

using Channels = std::vector<std::vector<float>>;

/** Runs a whole multichannel signal through a network, cycling through the given block lengths. */
template <typename Network>
Channels runInBlocks(Network& network, const Channels& inputs, int outputChannels,
                     const std::vector<int>& blocks)
{
    // The first channel sets the length, and the others must be at least as long.
    const std::size_t length = inputs.empty() ? 0 : inputs[0].size();
    Channels outputs(static_cast<std::size_t>(outputChannels), std::vector<float>(length));
    std::vector<const float*> in(inputs.size());
    std::vector<float*> out(outputs.size());
    std::size_t next = 0;
    for (std::size_t start = 0; start < length;)
    {
        // The pointers are set anew for each block, so the network sees a block that starts at
        // index 0 while the samples stay where they are.
        const auto block = std::min(static_cast<std::size_t>(blocks[next++ % blocks.size()]), length - start);
        for (std::size_t c = 0; c < in.size(); ++c)
            in[c] = inputs[c].data() + start;
        for (std::size_t c = 0; c < out.size(); ++c)
            out[c] = outputs[c].data() + start;
        network.process(in.data(), out.data(), static_cast<int>(block));
        start += block;
    }
    return outputs;
}
} // namespace fixtures
