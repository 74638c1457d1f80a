#pragma once

// What the kernel primitives of every instruction set share; included through KernelPrimitives.h.

#include <cstddef>
#include <cstring>
// The C functions: no inline definitions that the builds for different instruction sets could share.
#include <math.h>

namespace
{
// A block of outputs x column vectors that the convolution computes at once in registers.
struct Tile
{
    std::size_t rows;
    std::size_t columns;
};

// What a set's instructions lack, done through a buffer of lanes: a partial vector loaded and stored,
// a scalar function applied lane by lane. The vector type comes from `load`: as a template argument it
// would lose its attributes.
template <std::size_t lanes, auto load, auto store>
struct LaneBuffer
{
    using Vec = decltype(load(nullptr));

    static Vec loadFirst(const float* values, std::size_t count)
    {
        float padded[lanes] = {};
        std::memcpy(padded, values, count * sizeof(float));
        return load(padded);
    }

    static void storeFirst(float* values, Vec v, std::size_t count)
    {
        float padded[lanes];
        store(padded, v);
        std::memcpy(values, padded, count * sizeof(float));
    }

    template <float (*function)(float)>
    static Vec eachLane(Vec v)
    {
        float values[lanes];
        store(values, v);
        for (float& value : values)
            value = function(value);
        return load(values);
    }
};
} // namespace
