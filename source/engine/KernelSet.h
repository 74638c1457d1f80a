#pragma once

#include <cstddef>
#include <vector>

/** Rewrites a block of `channels` x `samples` values (channel-major, `samples` as the stride) in place. */
using ActivationFunction = void (*)(float* data, std::size_t channels, std::size_t samples);

/** One convolution over a run of columns, as the kernels see it: plain pointers, no containers. */
struct ConvolutionTask
{
    // Tap d weighs the frame d * tapSpacing columns before the current one. Its weights start at
    // weights + d * inChannels * outChannels, row-major: (i, o) at i * outChannels + o.
    const float* weights = nullptr;
    const float* bias = nullptr;
    // Input channel i of column c (the current frame) is input[i * inputStride + c], its history to the
    // left. Nothing past the last column is read.
    const float* input = nullptr;
    std::size_t inputStride = 0;
    std::size_t tapSpacing = 0;
    std::size_t inChannels = 0;
    std::size_t outChannels = 0;
    std::size_t filterWidth = 0;
    // Output channel o of column c goes to output[o * outputStride + c]; nothing else is written.
    float* output = nullptr;
    std::size_t outputStride = 0;
    std::size_t columns = 0;
};

/** The engine's hot loops for one instruction set. Each set computes every value with one fixed sequence of
    instructions, whatever its position in a block, so results never depend on how a stream is cut.

    Two sets exist on x86-64: AVX2 with fused multiply-adds, and the SSE2 baseline with separate multiplies
    and adds; elsewhere the baseline is plain scalar code. The functions run on the audio thread and call
    nothing but expf and tanhf, in the vector forms of the maths library where it has them. */
struct KernelSet
{
    const char* name;
    /** Per column and output: each tap's sum of products on its own, taps added in order, the bias last. */
    void (*convolve)(const ConvolutionTask& task);
    ActivationFunction tanh;
    ActivationFunction sigmoid;
    ActivationFunction relu;
    ActivationFunction softsign;
    ActivationFunction gated;
    ActivationFunction softgated;

    /** Any thread: the fastest set this CPU runs, chosen once from its features. */
    static const KernelSet& native();

    /** Any thread: the set that runs on every CPU of the platform. */
    static const KernelSet& baseline();

    /** Any thread: every set this CPU runs, the native one first. */
    static std::vector<const KernelSet*> available();
};
