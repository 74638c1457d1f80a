#pragma once

// Shapes and random weights of captured amps' layer-array networks, shared by the engine's tests and
// benchmark.

#include "LayerArrayConfig.h"

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace fixtures
{
/** 1, 2, 4 ... 512. */
inline std::vector<int> powersOfTwo(int first = 1, int last = 512)
{
    std::vector<int> dilations;
    for (int d = first; d <= last; d *= 2)
        dilations.push_back(d);
    return dilations;
}

/** The sizes of the format's trainer, with head_scale 0.02 (the last weight): two non-gated Tanh arrays
    of kernel 3; "standard" has 16 channels (head 8) and 8 (head 1), each over 1 ... 512; "lite",
    "feather" and "nano" have 12 and 6, 8 and 4, 4 and 2 channels, the first array over 1 ... 64 and the
    second over 128, 256, 512, then 1 ... 512. */
inline std::vector<LayerArrayConfig> trainerSize(const std::string& name)
{
    const int first = name == "standard" ? 16 : name == "lite" ? 12 : name == "feather" ? 8 : 4;
    const bool standard = name == "standard";
    std::vector<int> second = standard ? powersOfTwo() : powersOfTwo(128, 512);
    if (!standard)
        for (const int d : powersOfTwo())
            second.push_back(d);
    return {{1, 1, first / 2, first, 3, standard ? powersOfTwo() : powersOfTwo(1, 64), "Tanh", false, false},
            {first, 1, 1, first / 2, 3, second, "Tanh", false, true}};
}

/** Every weight the arrays read, in the files' order, uniform within +-gain / sqrt(fan-in) (biases a tenth
    of that), which keeps the stream through the layers neither tiny nor saturated; head_scale last. */
inline std::vector<float> randomWeights(const std::vector<LayerArrayConfig>& arrays, unsigned seed,
                                        float headScale = 0.5f, float gain = 1.0f)
{
    std::mt19937 random(seed);
    std::vector<float> weights;
    const auto add = [&](int count, int fanIn, float scale)
    {
        const float limit = scale * gain / std::sqrt(static_cast<float>(fanIn));
        std::uniform_real_distribution<float> uniform(-limit, limit);
        for (int n = 0; n < count; ++n)
            weights.push_back(uniform(random));
    };
    for (const LayerArrayConfig& a : arrays)
    {
        const int convOut = a.gated ? 2 * a.channels : a.channels;
        add(a.channels * a.inputSize, a.inputSize, 1.0f);
        for (std::size_t l = 0; l < a.dilations.size(); ++l)
        {
            add(convOut * a.channels * a.kernelSize, a.channels * a.kernelSize, 1.0f);
            add(convOut, 1, 0.1f);
            add(convOut * a.conditionSize, a.conditionSize, 1.0f);
            add(a.channels * a.channels, a.channels, 1.0f);
            add(a.channels, 1, 0.1f);
        }
        add(a.headSize * a.channels, a.channels * static_cast<int>(a.dilations.size()), 1.0f);
        if (a.headBias)
            add(a.headSize, 1, 0.1f);
    }
    weights.push_back(headScale);
    return weights;
}
} // namespace fixtures
