// The engine's hot loops, written once over the vector primitives of KernelPrimitives.h and compiled once
// per instruction set: with KORVALIN_AVX512_BUILD (and -mavx512f -mavx2 -mfma) into the AVX-512 table, with
// KORVALIN_AVX2_BUILD (and -mavx2 -mfma) into the AVX2 table, without either into the baseline table.
// Everything but the table has internal linkage, so the builds never hand each other a function.

#include "Kernels.h"
#include "KernelPrimitives.h"

namespace
{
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

// The block's last partial vector is loaded and stored with loadFirst and storeFirst (masked, or through a
// lane buffer), so it meets the same instructions as every other value and nothing past the block is read
// or written.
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

// tanh(x) as x P(x^2) / Q(x^2), a rational function of degrees 13 and 6 fitted to tanh's relative error on
// [0, 9.1] by bench/engine/fit_tanh.py: within 6 ulp of tanh in floats. P and Q take x clamped to +-9.1,
// where their ratio is 1 ulp short of 1; the factor x is clamped to +-9.2, so past 9.1 the value grows
// through 1 and the clamp of the result to +-1 makes it 1 (as tanh is in floats from 9.01 on). A NaN passes
// every clamp; P and Q start at 1, so the signed zeros and the tiny values give x itself.
inline Vec rationalTanh(Vec x)
{
    constexpr float p[] = {9.999999968e-01f,  1.308832358e-01f, 3.108721919e-03f, 1.120265444e-05f,
                           -2.041197260e-08f, 5.362547824e-11f, -8.691805686e-14f};
    constexpr float q[] = {1.0f, 4.642165325e-01f, 2.451430180e-02f, 2.552997612e-04f};
    const Vec v = minimum(splat(9.1f), maximum(splat(-9.1f), x));
    const Vec z = mul(v, v);
    Vec numerator = splat(p[6]);
    for (int k = 5; k >= 0; --k)
        numerator = multiplyAdd(numerator, z, splat(p[k]));
    Vec denominator = splat(q[3]);
    for (int k = 2; k >= 0; --k)
        denominator = multiplyAdd(denominator, z, splat(q[k]));
    const Vec factor = minimum(splat(9.2f), maximum(splat(-9.2f), x));
    return minimum(splat(1.0f), maximum(splat(-1.0f), div(mul(factor, numerator), denominator)));
}

void tanhBlock(float* data, std::size_t channels, std::size_t samples)
{
    if constexpr (tanhIsRational)
        mapValues(data, channels * samples, [](Vec x) { return rationalTanh(x); });
    else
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
// columns. Each tap's products are summed from zero on their own, then added to the total, which starts at
// +0. A single tap's sum is the total where the products are rounded before they are added (a sum from +0
// is then never -0); with fused multiply-adds a sum of negative products that underflow is -0, and the add
// makes it +0 as in the literal form. The bias last, then the output's own value when accumulating.
// With recordHistory, tap 0 reads the current frames from their block and stores them into the history, where
// the later taps and every later row tile find them; the outputs are written only after that, so the block
// may be the output itself. With oneTap the task has a single tap. The taps after the first start at input
// newestTapOnlyInputs: for finite frames the products they skip are +-0, which would leave the sum at +0.
template <std::size_t rows, std::size_t columns, bool partial, bool recordHistory, bool oneTap>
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
        const bool fromCurrent = recordHistory && d == 0;
        float* history = recordHistory ? task.history + column : nullptr;
        const std::size_t first = d == 0 ? 0 : task.newestTapOnlyInputs;
        const float* frames = fromCurrent
                                  ? task.current + column
                                  : task.frames + first * task.frameStride + column - d * task.tapSpacing;
        const std::size_t frameStride = fromCurrent ? task.currentStride : task.frameStride;
        const float* weights = task.weights + (d * task.inChannels + first) * task.outChannels + o0;
        for (std::size_t i = first; i < task.inChannels; ++i)
        {
            Vec x[columns];
            for (std::size_t c = 0; c < columns; ++c)
                x[c] = loadColumns(frames + c * lanes, partial && c + 1 == columns, valid);
            if (fromCurrent)
            {
                for (std::size_t c = 0; c < columns; ++c)
                    storeColumns(history + c * lanes, x[c], partial && c + 1 == columns, valid);
                history += task.frameStride;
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
                total[r][c] = oneTap && !fused ? sum[r][c] : add(total[r][c], sum[r][c]);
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
template <std::size_t rows, std::size_t columns, bool partial, bool recordHistory, bool oneTap>
inline void convolveRows(const ConvolutionTask& task, std::size_t o0, std::size_t column, std::size_t valid)
{
    if constexpr (rows > 0)
    {
        if (task.outChannels - o0 >= rows)
            convolveTile<rows, columns, partial, recordHistory, oneTap>(task, o0, column, valid);
        else
            convolveRows<rows - 1, columns, partial, recordHistory, oneTap>(task, o0, column, valid);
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
    ConvolutionTask task = shared;
    // The first row tile records the current frames into the history, and every tap reads them there.
    if (task.current != nullptr)
        task.frames = task.history;
    if (task.filterWidth > 1 && task.outChannels % tapsTileForEights.rows == 0)
        convolveFrom<tapsTileForEights.rows, tapsTileForEights.columns, false>(task, 0);
    else if (task.filterWidth > 1)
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
