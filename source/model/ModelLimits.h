#pragma once

/** Every limit a model file is held to, in one place: the reader, its checks and their messages, the tests
    and the shape benchmark all read them from here. Plain C++, so that the benchmarks can use it without
    the framework. */
struct ModelLimits
{
    // Reading the text.

    /** The largest file read; the reader never reads more than this plus one byte. */
    static constexpr long long fileBytes = 16LL * 1024 * 1024;
    /** Objects and arrays nested deeper are refused (the parser recurses once per level). */
    static constexpr int nestingDepth = 64;
    /** Digits the parser reads safely: it adds integer digits up in 64 bits and exponent digits in an int. */
    static constexpr int integerDigits = 18;
    static constexpr int exponentDigits = 9;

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
};
