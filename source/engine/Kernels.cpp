// The engine's hot loops, written once over a small vector type and compiled once per instruction set:
// with KORVALIN_AVX2_BUILD (and -mavx2 -mfma) into the AVX2 table, without into the baseline table.
// Everything but the table has internal linkage, so the builds never hand each other a function.

#include "Kernels.h"

#include <cstring>
// The C functions: no inline definitions that the builds for different instruction sets could share.
#include <math.h>

#if defined(__AVX2__) && defined(__FMA__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#if defined(KORVALIN_LIBMVEC)
// glibc's vector forms of expf and tanhf, by their vector-ABI names.
extern "C"
{
#if defined(__AVX2__) && defined(__FMA__)
    __m256 _ZGVdN8v_expf(__m256 x);
    __m256 _ZGVdN8v_tanhf(__m256 x);
#elif defined(__SSE2__)
    __m128 _ZGVbN4v_expf(__m128 x);
    __m128 _ZGVbN4v_tanhf(__m128 x);
#endif
}
#endif

namespace
{
#if defined(__AVX2__) && defined(__FMA__)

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
inline Vec multiplyAdd(Vec a, Vec b, Vec c)
{
    return _mm256_fmadd_ps(a, b, c);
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
#if defined(KORVALIN_LIBMVEC)
#define KORVALIN_VECTOR_EXPF _ZGVdN8v_expf
#define KORVALIN_VECTOR_TANHF _ZGVdN8v_tanhf
#endif
// Four outputs of two column vectors: 8 running sums of products in registers, the 8 totals beside them.
constexpr std::size_t tileRows = 4;
constexpr std::size_t tileColumns = 2;

#elif defined(__SSE2__)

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
inline Vec multiplyAdd(Vec a, Vec b, Vec c)
{
    return _mm_add_ps(_mm_mul_ps(a, b), c);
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
#if defined(KORVALIN_LIBMVEC)
#define KORVALIN_VECTOR_EXPF _ZGVbN4v_expf
#define KORVALIN_VECTOR_TANHF _ZGVbN4v_tanhf
#endif
constexpr std::size_t tileRows = 4;
constexpr std::size_t tileColumns = 2;

#else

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
inline Vec multiplyAdd(Vec a, Vec b, Vec c)
{
    return a * b + c;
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
constexpr std::size_t tileRows = 4;
constexpr std::size_t tileColumns = 2;

#endif

template <float (*function)(float)>
inline Vec eachLane(Vec v)
{
    float values[lanes];
    store(values, v);
    for (float& value : values)
        value = function(value);
    return load(values);
}

#if defined(KORVALIN_VECTOR_EXPF)
inline Vec exponential(Vec x)
{
    return KORVALIN_VECTOR_EXPF(x);
}
inline Vec hyperbolicTangent(Vec x)
{
    return KORVALIN_VECTOR_TANHF(x);
}
#else
inline Vec exponential(Vec x)
{
    return eachLane<expf>(x);
}
inline Vec hyperbolicTangent(Vec x)
{
    return eachLane<tanhf>(x);
}
#endif

inline Vec sigmoid(Vec x)
{
    return div(splat(1.0f), add(exponential(negate(x)), splat(1.0f)));
}
inline Vec softsign(Vec x)
{
    return div(x, add(magnitude(x), splat(1.0f)));
}

// The block's last partial vector is loaded masked and stored through a lane buffer, so it meets the same
// instructions as every other value and nothing past the block is read or written.
#if !(defined(__AVX2__) && defined(__FMA__))
inline Vec loadFirst(const float* values, std::size_t count)
{
    float padded[lanes] = {};
    std::memcpy(padded, values, count * sizeof(float));
    return load(padded);
}
#endif

inline void storeFirst(float* values, Vec v, std::size_t count)
{
    float padded[lanes];
    store(padded, v);
    std::memcpy(values, padded, count * sizeof(float));
}

template <typename Function>
inline void mapValues(float* values, std::size_t count, Function function)
{
    std::size_t k = 0;
    for (; k + lanes <= count; k += lanes)
        store(values + k, function(load(values + k)));
    if (k < count)
        storeFirst(values + k, function(loadFirst(values + k, count - k)), count - k);
}

// Writes function(signal, gate) over the signal values.
template <typename Function>
inline void mapPairs(float* signal, const float* gate, std::size_t count, Function function)
{
    std::size_t k = 0;
    for (; k + lanes <= count; k += lanes)
        store(signal + k, function(load(signal + k), load(gate + k)));
    if (k < count)
        storeFirst(signal + k, function(loadFirst(signal + k, count - k), loadFirst(gate + k, count - k)),
                   count - k);
}

void tanhBlock(float* data, std::size_t channels, std::size_t samples)
{
    mapValues(data, channels * samples, [](Vec x) { return hyperbolicTangent(x); });
}

void sigmoidBlock(float* data, std::size_t channels, std::size_t samples)
{
    mapValues(data, channels * samples, [](Vec x) { return sigmoid(x); });
}

void reluBlock(float* data, std::size_t channels, std::size_t samples)
{
    mapValues(data, channels * samples, [](Vec x) { return clearNegatives(x); });
}

void softsignBlock(float* data, std::size_t channels, std::size_t samples)
{
    mapValues(data, channels * samples, [](Vec x) { return softsign(x); });
}

// The gated forms write the first channels / 2 channels; channel c + channels / 2 gates channel c. With the
// block layout both halves are contiguous runs of (channels / 2) * samples values.
void gatedBlock(float* data, std::size_t channels, std::size_t samples)
{
    const std::size_t count = channels / 2 * samples;
    mapPairs(data, data + count, count, [](Vec a, Vec b) { return mul(sigmoid(b), hyperbolicTangent(a)); });
}

void softgatedBlock(float* data, std::size_t channels, std::size_t samples)
{
    const std::size_t count = channels / 2 * samples;
    mapPairs(data, data + count, count, [](Vec a, Vec b) { return mul(softsign(a), softsign(b)); });
}

// Outputs o0 .. o0 + rows - 1 of `columns` vectors starting at `column`; the last vector holds `valid`
// columns. Each tap's products are summed from zero on their own, then added to the total; bias last.
template <std::size_t rows, std::size_t columns, bool partial>
inline void convolveTile(ConvolutionTask task, std::size_t o0, std::size_t column, std::size_t valid)
{
    Vec total[rows][columns];
    for (auto& row : total)
        for (Vec& value : row)
            value = splat(0.0f);

    // Without inputs every sum is zero and the total stays +0.
    if (task.inChannels > 0)
        for (std::size_t d = 0; d < task.filterWidth; ++d)
        {
            Vec sum[rows][columns];
            for (auto& row : sum)
                for (Vec& value : row)
                    value = splat(0.0f);
            const float* frames = task.input + column - d * task.tapSpacing;
            const float* weights = task.weights + d * task.inChannels * task.outChannels + o0;
            for (std::size_t i = 0; i < task.inChannels; ++i)
            {
                Vec x[columns];
                for (std::size_t c = 0; c < columns; ++c)
                    x[c] = partial && c + 1 == columns ? loadFirst(frames + c * lanes, valid)
                                                       : load(frames + c * lanes);
                for (std::size_t r = 0; r < rows; ++r)
                {
                    const Vec w = broadcast(weights + r);
                    for (std::size_t c = 0; c < columns; ++c)
                        sum[r][c] = multiplyAdd(x[c], w, sum[r][c]);
                }
                frames += task.inputStride;
                weights += task.outChannels;
            }
            for (std::size_t r = 0; r < rows; ++r)
                for (std::size_t c = 0; c < columns; ++c)
                    total[r][c] = add(total[r][c], sum[r][c]);
        }

    for (std::size_t r = 0; r < rows; ++r)
    {
        const Vec b = broadcast(task.bias + o0 + r);
        float* out = task.output + (o0 + r) * task.outputStride + column;
        for (std::size_t c = 0; c + 1 < columns; ++c)
            store(out + c * lanes, add(b, total[r][c]));
        const Vec last = add(b, total[r][columns - 1]);
        if (partial)
            storeFirst(out + (columns - 1) * lanes, last, valid);
        else
            store(out + (columns - 1) * lanes, last);
    }
}

template <std::size_t rows, std::size_t columns, bool partial>
inline void convolveLeftoverRows(const ConvolutionTask& task, std::size_t o0, std::size_t column,
                                 std::size_t valid)
{
    if constexpr (rows > 0)
    {
        if (task.outChannels - o0 == rows)
            convolveTile<rows, columns, partial>(task, o0, column, valid);
        else
            convolveLeftoverRows<rows - 1, columns, partial>(task, o0, column, valid);
    }
}

template <std::size_t columns, bool partial = false>
inline void convolveColumns(const ConvolutionTask& task, std::size_t column, std::size_t valid = lanes)
{
    std::size_t o = 0;
    for (; o + tileRows <= task.outChannels; o += tileRows)
        convolveTile<tileRows, columns, partial>(task, o, column, valid);
    if (o < task.outChannels)
        convolveLeftoverRows<tileRows - 1, columns, partial>(task, o, column, valid);
}

void convolve(const ConvolutionTask& shared)
{
    const ConvolutionTask task = shared;
    const std::size_t fullVectors = task.columns / lanes;
    std::size_t v = 0;
    for (; v + tileColumns <= fullVectors; v += tileColumns)
        convolveColumns<tileColumns>(task, v * lanes);
    for (; v < fullVectors; ++v)
        convolveColumns<1>(task, v * lanes);
    if (const std::size_t rest = task.columns % lanes; rest > 0)
        convolveColumns<1, true>(task, fullVectors * lanes, rest);
}
constexpr KernelSet table(const char* name)
{
    return {name, convolve, tanhBlock, sigmoidBlock, reluBlock, softsignBlock, gatedBlock, softgatedBlock};
}
} // namespace

#if defined(KORVALIN_AVX2_BUILD)
const KernelSet korvalin_kernels_avx2::kernels = table("avx2");
#else
const KernelSet korvalin_kernels_baseline::kernels = table("baseline");
#endif
