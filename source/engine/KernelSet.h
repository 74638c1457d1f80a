#pragma once

#include <cstddef>
#include <vector>

/** Rewrites a block of `channels` x `samples` values (channel-major, `samples` as the stride) in place. */
using ActivationFunction = void (*)(float* data, std::size_t channels, std::size_t samples);

/** A gated activation from one block into another: channel c + channels / 2 of `data` gates channel c, and
   the result goes to channel c of `out` (same stride), which is `data` itself or does not overlap it. */
using GateFunction = void (*)(const float* data, float* out, std::size_t channels, std::size_t samples);

/** One convolution over a run of columns, as the kernels see it: plain pointers, no containers. */
struct ConvolutionTask
{
    // Tap d weighs the frame d * tapSpacing columns before the current one. Its weights start at
    // weights + d * inChannels * outChannels, row-major: (i, o) at i * outChannels + o.
    const float* weights = nullptr;
    const float* bias = nullptr;
    // Input channel i of column c (the current frame) is frames[i * frameStride + c], its history to the
    // left. Nothing past the last column is read, and nothing of it is written.
    const float* frames = nullptr;
    std::size_t frameStride = 0;
    // When set, the current frames come from here (channel i of column c at current[i * currentStride + c])
    // and the kernel copies them into `history` (same layout as `frames`, which it then stands for) as it
    // first reads them, before any output is written: a history buffer is filled in the convolution's own
    // pass, and `current` may be the output block itself.
    const float* current = nullptr;
    std::size_t currentStride = 0;
    float* history = nullptr;
    std::size_t tapSpacing = 0;
    std::size_t inChannels = 0;
    std::size_t outChannels = 0;
    std::size_t filterWidth = 0;
    // The first newestTapOnlyInputs input channels are weighed at tap 0 only: their weights at the other taps
    // are taken as zero and never read, nor are their frames there.
    std::size_t newestTapOnlyInputs = 0;
    // Output channel o of column c goes to output[o * outputStride + c]; nothing else is written. With
    // `accumulate` the value there is added to the result (a residual connection), else overwritten.
    float* output = nullptr;
    std::size_t outputStride = 0;
    std::size_t columns = 0;
    bool accumulate = false;
};

/** The engine's hot loops for one instruction set. Each set computes every value with one fixed sequence of
    instructions, whatever its position in a block, so results never depend on how a stream is cut.

    Three sets exist on x86-64: AVX-512 (16 lanes) and AVX2 (8 lanes), both with fused multiply-adds, and the
    SSE2 baseline with separate multiplies and adds; elsewhere the baseline is plain scalar code. The
    functions run on the audio thread and call nothing but expf and tanhf, in the vector forms of the maths
    library where it has them. */
struct KernelSet
{
    const char* name;
    /** The CPU features the set needs, as messages name them ("AVX-512F"); empty for the baseline. */
    const char* features;
    /** Per column and output: each tap's sum of products on its own (inputs in order, from +0), taps added
        in order, the bias last, then the value already in the output when the task accumulates. */
    void (*convolve)(const ConvolutionTask& task);
    ActivationFunction tanh;
    ActivationFunction sigmoid;
    ActivationFunction relu;
    ActivationFunction softsign;
    /** Clamps to [-1, 1]: x < -1 ? -1 : x > 1 ? 1 : x, so -0 stays -0 and a NaN stays the same NaN. */
    ActivationFunction hardtanh;
    /** x < 0 ? 0.01f * x : x, so -0 stays -0 and a NaN stays the same NaN. */
    ActivationFunction leakyRelu;
    ActivationFunction gated;
    ActivationFunction softgated;
    /** The gated forms again, written to another block: the same values as `gated` and `softgated`. */
    GateFunction gatedInto;
    GateFunction softgatedInto;

    /** Any thread: whether this CPU has the features the set needs. */
    bool runsHere() const;

    /** Any thread: the fastest set this CPU runs, chosen once from its features. */
    static const KernelSet& native();

    /** Any thread: the set that runs on every CPU of the platform. */
    static const KernelSet& baseline();

    /** Any thread: every set this build holds, the fastest first, whether this CPU runs it or not. */
    static std::vector<const KernelSet*> built();

    /** Any thread: every set this CPU runs, the native one first. */
    static std::vector<const KernelSet*> available();
};
