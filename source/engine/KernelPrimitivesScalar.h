#pragma once

// The kernel primitives in plain C++, the baseline off x86-64: one lane, so a block never ends in a partial
// vector. Included through KernelPrimitives.h, which lists what they are.

#include "KernelPrimitivesShared.h"

namespace
{
using Vec = float;
constexpr std::size_t lanes = 1;
inline Vec splat(float value)
{
    return value;
}
inline Vec broadcast(const float* value)
{
    return *value;
}
inline Vec load(const float* values)
{
    return *values;
}
inline void store(float* values, Vec v)
{
    *values = v;
}
inline Vec add(Vec a, Vec b)
{
    return a + b;
}
inline Vec mul(Vec a, Vec b)
{
    return a * b;
}
inline Vec div(Vec a, Vec b)
{
    return a / b;
}
constexpr bool fused = false;
inline Vec multiplyAdd(Vec a, Vec b, Vec c)
{
    return a * b + c;
}
inline Vec maximum(Vec a, Vec b)
{
    return a > b ? a : b;
}
inline Vec minimum(Vec a, Vec b)
{
    return a < b ? a : b;
}
inline Vec negate(Vec a)
{
    return -a;
}
inline Vec magnitude(Vec a)
{
    return fabsf(a);
}
inline Vec clearNegatives(Vec a)
{
    return a < 0.0f ? 0.0f : a;
}
inline Vec loadFirst(const float* values, std::size_t count)
{
    return LaneBuffer<lanes, load, store>::loadFirst(values, count);
}
inline void storeFirst(float* values, Vec v, std::size_t count)
{
    LaneBuffer<lanes, load, store>::storeFirst(values, v, count);
}
inline Vec exponential(Vec x)
{
    return expf(x);
}
inline Vec hyperbolicTangent(Vec x)
{
    return tanhf(x);
}
constexpr bool tanhIsRational = false;
constexpr Tile tapsTile{4, 2};
// No tile of 8 rows runs faster here than tapsTile's at any output count.
constexpr Tile tapsTileForEights = tapsTile;
constexpr Tile oneTapTile{5, 2};
constexpr Tile fewOutputsTile{1, 8};
} // namespace
