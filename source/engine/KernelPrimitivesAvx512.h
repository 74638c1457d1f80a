#pragma once

// The kernel primitives on AVX-512F (with AVX2 and FMA): 16 lanes, fused multiply-adds, masked loads and
// stores. Included through KernelPrimitives.h, which lists what they are.

#include "KernelPrimitivesShared.h"

#include <immintrin.h>

#if defined(KORVALIN_LIBMVEC)
// glibc's vector forms of expf and tanhf, by their vector-ABI names.
extern "C"
{
    __m512 _ZGVeN16v_expf(__m512 x);
    __m512 _ZGVeN16v_tanhf(__m512 x);
}
#endif

namespace
{
using Vec = __m512;
constexpr std::size_t lanes = 16;
inline Vec splat(float value)
{
    return _mm512_set1_ps(value);
}
inline Vec broadcast(const float* value)
{
    return _mm512_set1_ps(*value);
}
inline Vec load(const float* values)
{
    return _mm512_loadu_ps(values);
}
inline void store(float* values, Vec v)
{
    _mm512_storeu_ps(values, v);
}
inline Vec add(Vec a, Vec b)
{
    return _mm512_add_ps(a, b);
}
inline Vec mul(Vec a, Vec b)
{
    return _mm512_mul_ps(a, b);
}
inline Vec div(Vec a, Vec b)
{
    return _mm512_div_ps(a, b);
}
constexpr bool fused = true;
inline Vec multiplyAdd(Vec a, Vec b, Vec c)
{
    return _mm512_fmadd_ps(a, b, c);
}
// The forms with a full mask are the plain instructions; GCC 12's unmasked ones warn of an undefined operand.
constexpr __mmask16 allLanes = 0xffff;
inline Vec maximum(Vec a, Vec b)
{
    return _mm512_maskz_max_ps(allLanes, a, b);
}
inline Vec minimum(Vec a, Vec b)
{
    return _mm512_maskz_min_ps(allLanes, a, b);
}
// The sign bit by integer logic, which AVX-512F has for every width (the float forms need DQ).
inline Vec withBits(Vec a, __m512i (*logic)(__m512i, __m512i), int bits)
{
    return _mm512_castsi512_ps(logic(_mm512_castps_si512(a), _mm512_set1_epi32(bits)));
}
inline Vec negate(Vec a)
{
    return withBits(a, _mm512_xor_si512, static_cast<int>(0x80000000u));
}
inline Vec magnitude(Vec a)
{
    return withBits(a, _mm512_and_si512, 0x7fffffff);
}
inline Vec clearNegatives(Vec a)
{
    return _mm512_mask_mov_ps(a, _mm512_cmp_ps_mask(a, splat(0.0f), _CMP_LT_OQ), splat(0.0f));
}
inline __mmask16 firstLanes(std::size_t count)
{
    return static_cast<__mmask16>((1u << count) - 1u);
}
inline Vec loadFirst(const float* values, std::size_t count)
{
    return _mm512_maskz_loadu_ps(firstLanes(count), values);
}
inline void storeFirst(float* values, Vec v, std::size_t count)
{
    _mm512_mask_storeu_ps(values, firstLanes(count), v);
}
#if defined(KORVALIN_LIBMVEC)
inline Vec exponential(Vec x)
{
    return _ZGVeN16v_expf(x);
}
inline Vec hyperbolicTangent(Vec x)
{
    return _ZGVeN16v_tanhf(x);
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
// glibc's 16-lane tanhf runs at about 0.65x the rational form's rate.
constexpr bool tanhIsRational = true;
// Tiles of outputs x column vectors. Several taps: 5 x 2 running sums of products and their 10 totals in
// the 32 registers; one tap needs no totals, so 10 x 2 sums fit.
constexpr Tile tapsTile{5, 2};
// Several taps and a multiple of 8 outputs: 8 x 2 sums, their totals partly spilled. Tiles of 5 would end
// such counts in one of 1 or 3 rows, too few independent sums to hide the multiply-adds' latency: 16
// outputs then cost about what 19 cost.
constexpr Tile tapsTileForEights{8, 2};
constexpr Tile oneTapTile{10, 2};
// One or two outputs (the network's output layer) would leave too few independent sums to hide the
// multiply-adds' latency, so their tile is wide.
constexpr Tile fewOutputsTile{2, 8};
} // namespace
