#pragma once

/** Every limit a model file is held to, in one place: the reader, its checks and their messages, the tests
    and the shape benchmark all read them from here. Plain C++, so that the benchmarks can use it without
    the framework.

    The count bounds are far beyond any real model (the built-in ones have 10 channels, filter width 3 and
    10 layers; captures 16 channels, kernel 3 and 20 layers); they only keep every loop of a load, and every
    size computed from a file, small. The work budget is what decides which large shapes load. */
struct ModelLimits
{
    // Reading the text.

    /** The largest file read; the reader never reads more than this plus one byte. */
    static constexpr long long fileBytes = 16LL * 1024 * 1024;
    /** Objects and arrays nested deeper are refused (the parser recurses once per level). */
    static constexpr int nestingDepth = 64;
    /** Keys of one object (the format needs about ten; the parser inserts each in linear time). */
    static constexpr int keysPerObject = 1000;
    /** Values in a file (numbers, strings, keys, objects, arrays): this many, plus one per
        bytesPerValue bytes of text. Real files spend 20 bytes or more on a value. */
    static constexpr long long valuesInAnyFile = 4096;
    static constexpr long long bytesPerValue = 8;
    /** Objects and arrays in a file; each costs the parser about 250 bytes however small it is. */
    static constexpr long long containers = 16384;
    /** What parse memory stays within (measured per kind of value), as a multiple of the text's size
        plus a constant: values cost at most 66 bytes, containers 275. */
    static constexpr double parseMemoryPerTextByte = 9.0;
    static constexpr double parseMemoryBeyondThatBytes = 5.0 * 1024.0 * 1024.0;
    /** Digits the parser reads safely: it adds integer digits up in 64 bits and exponent digits in an int. */
    static constexpr int integerDigits = 18;
    static constexpr int exponentDigits = 9;
    /** Characters of anything read from a file that a refusal quotes. */
    static constexpr int quotedCharacters = 40;

    // Counts in a model's shape.

    /** Channels anywhere: inputs, outputs, residual channels; a capture's sizes and channels. */
    static constexpr int channels = 1024;
    /** Taps of a dilated convolution ("filter_width", "kernel_size"). */
    static constexpr int filterWidth = 1024;
    /** Layers (dilations) in a model, over all its layer arrays. */
    static constexpr int layers = 1024;
    /** A dilation, in samples. */
    static constexpr int dilation = 65536;
    /** Layer arrays of a capture. */
    static constexpr int layerArrays = 64;

    // What a network may take.

    /** Weights, memories and work areas, counted at a block of checkedBlockSize samples. */
    static constexpr double networkBytes = 64.0 * 1024.0 * 1024.0;
    static constexpr double checkedBlockSize = 4096.0;
    /** Work per sample, in multiply-adds: each layer's own, plus layerCost per layer (its calls and loops),
        activationCost per activated value (expf and tanhf), and farTapCost per tap read from a history of
        more than cachedHistoryBytes. From the shape benchmark on the baseline kernels at blocks of 64:
        every shape within the budget runs at least twice as fast as real time at 48 kHz there. */
    static constexpr double workBudget = 200000.0;
    static constexpr double layerCost = 96.0;
    static constexpr double activationCost = 24.0;
    static constexpr double farTapCost = 26.0;
    static constexpr double cachedHistoryBytes = 4.0 * 1024.0 * 1024.0;

    // Sample rates.

    /** The rate of our own format's models, which do not state one. */
    static constexpr double ownFormatSampleRate = 44100.0;
    /** The rate of a capture whose file states none (the format's trainer records at 48 kHz). */
    static constexpr double captureSampleRate = 48000.0;
    /** The highest rate a capture may state. */
    static constexpr double highestSampleRate = 768000.0;
};
