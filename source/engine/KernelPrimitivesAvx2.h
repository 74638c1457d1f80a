#pragma once

// The kernel primitives on AVX2 with FMA: 8 lanes, fused multiply-adds, masked loads; a partial vector is
// stored through a lane buffer. Included through KernelPrimitives.h, which lists what they are.

#include "KernelPrimitivesShared.h"

#include <immintrin.h>

#if defined(KORVALIN_LIBMVEC)
// glibc's vector forms of expf and tanhf, by their vector-ABI names.
extern "C"
{
    __m256 _ZGVdN8v_expf(__m256 x);
    __m256 _ZGVdN8v_tanhf(__m256 x);
}
#endif

namespace
{
using Vec = __m256;
constexpr std::size_t lanes = 8;
inline Vec splat(float value)
{
    return _mm256_set1_ps(value);
}
inline Vec broadcast(const float* value)
{
    return _mm256_broadcast_ss(value);
}
inline Vec load(const float* values)
{
    return _mm256_loadu_ps(values);
}
inline void store(float* values, Vec v)
{
    _mm256_storeu_ps(values, v);
}
inline Vec add(Vec a, Vec b)
{
    return _mm256_add_ps(a, b);
}
inline Vec mul(Vec a, Vec b)
{
    return _mm256_mul_ps(a, b);
}
inline Vec div(Vec a, Vec b)
{
    return _mm256_div_ps(a, b);
}
constexpr bool fused = true;
inline Vec multiplyAdd(Vec a, Vec b, Vec c)
{
    return _mm256_fmadd_ps(a, b, c);
}
inline Vec maximum(Vec a, Vec b)
{
    return _mm256_max_ps(a, b);
}
inline Vec minimum(Vec a, Vec b)
{
    return _mm256_min_ps(a, b);
}
inline Vec negate(Vec a)
{
    return _mm256_xor_ps(a, splat(-0.0f));
}
inline Vec magnitude(Vec a)
{
    return _mm256_andnot_ps(splat(-0.0f), a);
}
inline Vec clearNegatives(Vec a)
{
    return _mm256_andnot_ps(_mm256_cmp_ps(a, splat(0.0f), _CMP_LT_OQ), a);
}
inline Vec loadFirst(const float* values, std::size_t count)
{
    alignas(32) static const int masks[2 * lanes] = {-1, -1, -1, -1, -1, -1, -1, -1, 0, 0, 0, 0, 0, 0, 0, 0};
    return _mm256_maskload_ps(values,
                              _mm256_loadu_si256(reinterpret_cast<const __m256i*>(masks + lanes - count)));
}
inline void storeFirst(float* values, Vec v, std::size_t count)
{
    LaneBuffer<lanes, load, store>::storeFirst(values, v, count);
}
#if defined(KORVALIN_LIBMVEC)
inline Vec exponential(Vec x)
{
    return _ZGVdN8v_expf(x);
}
inline Vec hyperbolicTangent(Vec x)
{
    return _ZGVdN8v_tanhf(x);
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
// Several taps: 5 x 2 running sums of products, their totals partly spilled (faster here than smaller
// tiles that fit the 16 registers); one tap: 5 x 2 sums.
constexpr Tile tapsTile{5, 2};
// No tile of 8 rows runs faster here than tapsTile's at any output count.
constexpr Tile tapsTileForEights = tapsTile;
constexpr Tile oneTapTile{5, 2};
constexpr Tile fewOutputsTile{1, 8};
} // namespace
