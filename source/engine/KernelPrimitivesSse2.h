#pragma once

// The kernel primitives on SSE2, the x86-64 baseline: 4 lanes, separate multiplies and adds; a partial
// vector is loaded and stored through a lane buffer. Included through KernelPrimitives.h, which lists what
// they are.

#include "KernelPrimitivesShared.h"

#include <emmintrin.h>

#if defined(KORVALIN_LIBMVEC)
// glibc's vector forms of expf and tanhf, by their vector-ABI names.
extern "C"
{
    __m128 _ZGVbN4v_expf(__m128 x);
    __m128 _ZGVbN4v_tanhf(__m128 x);
}
#endif

namespace
{
using Vec = __m128;
constexpr std::size_t lanes = 4;
inline Vec splat(float value)
{
    return _mm_set1_ps(value);
}
inline Vec broadcast(const float* value)
{
    return _mm_load1_ps(value);
}
inline Vec load(const float* values)
{
    return _mm_loadu_ps(values);
}
inline void store(float* values, Vec v)
{
    _mm_storeu_ps(values, v);
}
inline Vec add(Vec a, Vec b)
{
    return _mm_add_ps(a, b);
}
inline Vec mul(Vec a, Vec b)
{
    return _mm_mul_ps(a, b);
}
inline Vec div(Vec a, Vec b)
{
    return _mm_div_ps(a, b);
}
constexpr bool fused = false;
inline Vec multiplyAdd(Vec a, Vec b, Vec c)
{
    return _mm_add_ps(_mm_mul_ps(a, b), c);
}
inline Vec maximum(Vec a, Vec b)
{
    return _mm_max_ps(a, b);
}
inline Vec minimum(Vec a, Vec b)
{
    return _mm_min_ps(a, b);
}
inline Vec negate(Vec a)
{
    return _mm_xor_ps(a, splat(-0.0f));
}
inline Vec magnitude(Vec a)
{
    return _mm_andnot_ps(splat(-0.0f), a);
}
inline Vec clearNegatives(Vec a)
{
    return _mm_andnot_ps(_mm_cmplt_ps(a, splat(0.0f)), a);
}
inline Vec loadFirst(const float* values, std::size_t count)
{
    return LaneBuffer<lanes, load, store>::loadFirst(values, count);
}
inline void storeFirst(float* values, Vec v, std::size_t count)
{
    LaneBuffer<lanes, load, store>::storeFirst(values, v, count);
}
#if defined(KORVALIN_LIBMVEC)
inline Vec exponential(Vec x)
{
    return _ZGVbN4v_expf(x);
}
inline Vec hyperbolicTangent(Vec x)
{
    return _ZGVbN4v_tanhf(x);
}
#else
inline Vec exponential(Vec x)
{
    return LaneBuffer<lanes, load, store>::eachLane<expf>(x);
}
inline Vec hyperbolicTangent(Vec x)
{
    return LaneBuffer<lanes, load, store>::eachLane<tanhf>(x);
}
#endif
constexpr bool tanhIsRational = false;
constexpr Tile tapsTile{4, 2};
// No tile of 8 rows runs faster here than tapsTile's at any output count.
constexpr Tile tapsTileForEights = tapsTile;
constexpr Tile oneTapTile{5, 2};
constexpr Tile fewOutputsTile{1, 8};
} // namespace
