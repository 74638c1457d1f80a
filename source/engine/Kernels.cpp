// The engine's hot loops, written once over a small vector type and compiled once per instruction set:
// with KORVALIN_AVX512_BUILD (and -mavx512f -mavx2 -mfma) into the AVX-512 table, with KORVALIN_AVX2_BUILD
// (and -mavx2 -mfma) into the AVX2 table, without either into the baseline table. Everything but the table
// has internal linkage, so the builds never hand each other a function.

#include "Kernels.h"

#include <cstring>
// The C functions: no inline definitions that the builds for different instruction sets could share.
#include <math.h>

#if defined(__AVX512F__) || (defined(__AVX2__) && defined(__FMA__))
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#if defined(KORVALIN_LIBMVEC)
// glibc's vector forms of expf and tanhf, by their vector-ABI names.
extern "C"
{
#if defined(__AVX512F__)
    __m512 _ZGVeN16v_expf(__m512 x);
    __m512 _ZGVeN16v_tanhf(__m512 x);
#elif defined(__AVX2__) && defined(__FMA__)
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
// A block of outputs x column vectors that the convolution computes at once in registers.
struct Tile
{
    std::size_t rows;
    std::size_t columns;
};

#if defined(__AVX512F__)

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
inline Vec multiplyAdd(Vec a, Vec b, Vec c)
{
    return _mm512_fmadd_ps(a, b, c);
}
// a > b ? a : b and a < b ? a : b, lane by lane: b where either is NaN, as the instructions do. The
// forms with a full mask are the plain instructions; GCC 12's unmasked ones warn of an undefined operand.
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
#define KORVALIN_VECTOR_EXPF _ZGVeN16v_expf
#define KORVALIN_VECTOR_TANHF _ZGVeN16v_tanhf
#endif
// Tiles of outputs x column vectors. Several taps: 5 x 2 running sums of products and their 10 totals in
// the 32 registers; one tap needs no totals, so 10 x 2 sums fit.
constexpr Tile tapsTile{5, 2};
constexpr Tile oneTapTile{10, 2};
// One or two outputs (the network's output layer) would leave too few independent sums to hide the
// multiply-adds' latency, so their tile is wide.
constexpr Tile fewOutputsTile{2, 8};

#elif defined(__AVX2__) && defined(__FMA__)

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
#if defined(KORVALIN_LIBMVEC)
#define KORVALIN_VECTOR_EXPF _ZGVdN8v_expf
#define KORVALIN_VECTOR_TANHF _ZGVdN8v_tanhf
#endif
// Several taps: 5 x 2 running sums of products, their totals partly spilled (faster here than smaller
// tiles that fit the 16 registers); one tap: 5 x 2 sums.
constexpr Tile tapsTile{5, 2};
constexpr Tile oneTapTile{5, 2};
constexpr Tile fewOutputsTile{1, 8};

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
#if defined(KORVALIN_LIBMVEC)
#define KORVALIN_VECTOR_EXPF _ZGVbN4v_expf
#define KORVALIN_VECTOR_TANHF _ZGVbN4v_tanhf
#endif
constexpr Tile tapsTile{4, 2};
constexpr Tile oneTapTile{5, 2};
constexpr Tile fewOutputsTile{1, 8};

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
constexpr Tile tapsTile{4, 2};
constexpr Tile oneTapTile{5, 2};
constexpr Tile fewOutputsTile{1, 8};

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
// x < -1 ? -1 : x > 1 ? 1 : x, with x itself where it is NaN.
inline Vec hardtanh(Vec x)
{
    return minimum(splat(1.0f), maximum(splat(-1.0f), x));
}
// x < 0 ? 0.01 x : x: below zero the product is the larger one, and x is taken where it is NaN.
inline Vec leakyRelu(Vec x)
{
    return maximum(mul(x, splat(0.01f)), x);
}

// The block's last partial vector is loaded masked and stored masked (AVX-512) or through a lane buffer, so
// it meets the same instructions as every other value and nothing past the block is read or written.
#if !defined(__AVX512F__) && !(defined(__AVX2__) && defined(__FMA__))
inline Vec loadFirst(const float* values, std::size_t count)
{
    float padded[lanes] = {};
    std::memcpy(padded, values, count * sizeof(float));
    return load(padded);
}
#endif

#if !defined(__AVX512F__)
inline void storeFirst(float* values, Vec v, std::size_t count)
{
    float padded[lanes];
    store(padded, v);
    std::memcpy(values, padded, count * sizeof(float));
}
#endif

template <typename Function>
inline void mapValues(float* values, std::size_t count, Function function)
{
    std::size_t k = 0;
    for (; k + lanes <= count; k += lanes)
        store(values + k, function(load(values + k)));
    if (k < count)
        storeFirst(values + k, function(loadFirst(values + k, count - k)), count - k);
}

// Writes function(signal, gate) to `out`, which is `signal` itself or does not overlap either input: one
// pass that keeps each vector's intermediate values in registers.
template <typename Function>
inline void mapPairs(const float* signal, const float* gate, float* out, std::size_t count, Function function)
{
    std::size_t k = 0;
    for (; k + lanes <= count; k += lanes)
        store(out + k, function(load(signal + k), load(gate + k)));
    if (k < count)
        storeFirst(out + k, function(loadFirst(signal + k, count - k), loadFirst(gate + k, count - k)),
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

void hardtanhBlock(float* data, std::size_t channels, std::size_t samples)
{
    mapValues(data, channels * samples, [](Vec x) { return hardtanh(x); });
}

void leakyReluBlock(float* data, std::size_t channels, std::size_t samples)
{
    mapValues(data, channels * samples, [](Vec x) { return leakyRelu(x); });
}

// The gated forms write channels / 2 channels; channel c + channels / 2 gates channel c. With the block
// layout both halves are contiguous runs of (channels / 2) * samples values.
void gatedInto(const float* data, float* out, std::size_t channels, std::size_t samples)
{
    const std::size_t count = channels / 2 * samples;
    mapPairs(data, data + count, out, count,
             [](Vec a, Vec b) { return mul(sigmoid(b), hyperbolicTangent(a)); });
}

void softgatedInto(const float* data, float* out, std::size_t channels, std::size_t samples)
{
    const std::size_t count = channels / 2 * samples;
    mapPairs(data, data + count, out, count, [](Vec a, Vec b) { return mul(softsign(a), softsign(b)); });
}

void gatedBlock(float* data, std::size_t channels, std::size_t samples)
{
    gatedInto(data, data, channels, samples);
}

void softgatedBlock(float* data, std::size_t channels, std::size_t samples)
{
    softgatedInto(data, data, channels, samples);
}

inline Vec loadColumns(const float* values, bool partial, std::size_t valid)
{
    return partial ? loadFirst(values, valid) : load(values);
}

inline void storeColumns(float* values, Vec v, bool partial, std::size_t valid)
{
    if (partial)
        storeFirst(values, v, valid);
    else
        store(values, v);
}

// Outputs o0 .. o0 + rows - 1 of `columns` vectors starting at `column`; the last vector holds `valid`
// columns. Each tap's products are summed from zero on their own, then added to the total (a single tap's
// sum is the total: a sum from +0 is never -0, so adding it to +0 would change no bit); bias last, then
// the output's own value when accumulating. With fillRing, tap 0 reads the current frames from their block
// and stores them into the ring, where the later taps and every later row tile find them; the outputs are
// written only after that, so the block may be the output itself. With oneTap the task has a single tap.
template <std::size_t rows, std::size_t columns, bool partial, bool fillRing, bool oneTap>
inline void convolveTile(const ConvolutionTask& task, std::size_t o0, std::size_t column, std::size_t valid)
{
    Vec total[rows][columns];
    for (auto& row : total)
        for (Vec& value : row)
            value = splat(0.0f);

    // Without inputs every sum is zero and the total stays +0.
    const std::size_t taps = task.inChannels == 0 ? 0 : oneTap ? 1 : task.filterWidth;
    for (std::size_t d = 0; d < taps; ++d)
    {
        Vec sum[rows][columns];
        for (auto& row : sum)
            for (Vec& value : row)
                value = splat(0.0f);
        const bool fromCurrent = fillRing && d == 0;
        float* ring = task.frames + column;
        const float* frames = fromCurrent ? task.current + column : ring - d * task.tapSpacing;
        const std::size_t frameStride = fromCurrent ? task.currentStride : task.frameStride;
        const float* weights = task.weights + d * task.inChannels * task.outChannels + o0;
        for (std::size_t i = 0; i < task.inChannels; ++i)
        {
            Vec x[columns];
            for (std::size_t c = 0; c < columns; ++c)
                x[c] = loadColumns(frames + c * lanes, partial && c + 1 == columns, valid);
            if (fromCurrent)
            {
                for (std::size_t c = 0; c < columns; ++c)
                    storeColumns(ring + c * lanes, x[c], partial && c + 1 == columns, valid);
                ring += task.frameStride;
            }
            for (std::size_t r = 0; r < rows; ++r)
            {
                const Vec w = broadcast(weights + r);
                for (std::size_t c = 0; c < columns; ++c)
                    sum[r][c] = multiplyAdd(x[c], w, sum[r][c]);
            }
            frames += frameStride;
            weights += task.outChannels;
        }
        for (std::size_t r = 0; r < rows; ++r)
            for (std::size_t c = 0; c < columns; ++c)
                total[r][c] = oneTap ? sum[r][c] : add(total[r][c], sum[r][c]);
    }

    for (std::size_t r = 0; r < rows; ++r)
    {
        const Vec b = broadcast(task.bias + o0 + r);
        float* out = task.output + (o0 + r) * task.outputStride + column;
        for (std::size_t c = 0; c < columns; ++c)
        {
            const bool last = partial && c + 1 == columns;
            Vec value = add(b, total[r][c]);
            if (task.accumulate)
                value = add(loadColumns(out + c * lanes, last, valid), value);
            storeColumns(out + c * lanes, value, last, valid);
        }
    }
}

// The row tile at o0: a full one, or the rows that are left.
template <std::size_t rows, std::size_t columns, bool partial, bool fillRing, bool oneTap>
inline void convolveRows(const ConvolutionTask& task, std::size_t o0, std::size_t column, std::size_t valid)
{
    if constexpr (rows > 0)
    {
        if (task.outChannels - o0 >= rows)
            convolveTile<rows, columns, partial, fillRing, oneTap>(task, o0, column, valid);
        else
            convolveRows<rows - 1, columns, partial, fillRing, oneTap>(task, o0, column, valid);
    }
}

template <std::size_t rows, std::size_t columns, bool oneTap, bool partial = false>
inline void convolveColumns(const ConvolutionTask& task, std::size_t column, std::size_t valid = lanes)
{
    std::size_t o = 0;
    if (task.current != nullptr && task.outChannels > 0)
    {
        convolveRows<rows, columns, partial, true, oneTap>(task, 0, column, valid);
        o = rows;
    }
    for (; o < task.outChannels; o += rows)
        convolveRows<rows, columns, partial, false, oneTap>(task, o, column, valid);
}

// The columns from vector v on: groups of `columns` vectors, then of half as many, down to single vectors
// and the partial last one.
template <std::size_t rows, std::size_t columns, bool oneTap>
void convolveFrom(const ConvolutionTask& task, std::size_t v)
{
    const std::size_t fullVectors = task.columns / lanes;
    for (; v + columns <= fullVectors; v += columns)
        convolveColumns<rows, columns, oneTap>(task, v * lanes);
    if constexpr (columns > 1)
        convolveFrom<rows, columns / 2, oneTap>(task, v);
    else if (const std::size_t rest = task.columns % lanes; rest > 0)
        convolveColumns<rows, 1, oneTap, true>(task, fullVectors * lanes, rest);
}

void convolve(const ConvolutionTask& shared)
{
    const ConvolutionTask task = shared;
    if (task.filterWidth > 1)
        convolveFrom<tapsTile.rows, tapsTile.columns, false>(task, 0);
    else if (task.outChannels <= fewOutputsTile.rows)
        convolveFrom<fewOutputsTile.rows, fewOutputsTile.columns, true>(task, 0);
    else
        convolveFrom<oneTapTile.rows, oneTapTile.columns, true>(task, 0);
}

constexpr KernelSet table(const char* name, const char* features)
{
    return {name,           features,      convolve,      tanhBlock,      sigmoidBlock,
            reluBlock,      softsignBlock, hardtanhBlock, leakyReluBlock, gatedBlock,
            softgatedBlock, gatedInto,     softgatedInto};
}
} // namespace

#if defined(KORVALIN_AVX512_BUILD)
const KernelSet korvalin_kernels_avx512::kernels = table("avx512", "AVX-512F, AVX2 and FMA");
#elif defined(KORVALIN_AVX2_BUILD)
const KernelSet korvalin_kernels_avx2::kernels = table("avx2", "AVX2 and FMA");
#else
const KernelSet korvalin_kernels_baseline::kernels = table("baseline", "");
#endif
