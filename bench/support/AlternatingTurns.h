#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <vector>

/** Seconds of audio and of each network's processing, from timing two networks block by block in turns. */
struct TurnTimes
{
    double audio;
    double first;
    double second;
};

/** Runs two networks over the same guitar in blocks of blockSize samples, in turns, and times each block on
    its own: the cores of a shared machine change speed within seconds, which runs one after the other would
    take for a difference of the networks. Each function takes (buffer, samples) and processes in place. */
template <typename First, typename Second>
TurnTimes timeInTurns(benchmark::State& state, const std::vector<float>& guitar, std::size_t blockSize,
                      int sampleRate, First&& first, Second&& second)
{
    using Clock = std::chrono::steady_clock;
    std::vector<float> buffer(blockSize);
    std::size_t position = 0;
    Clock::duration firstTime{}, secondTime{};
    const auto timed = [&](auto& network, auto start)
    {
        std::copy_n(start, blockSize, buffer.begin());
        const auto begin = Clock::now();
        network(buffer.data(), static_cast<int>(blockSize));
        const auto end = Clock::now();
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
        return end - begin;
    };
    for (auto _ : state)
    {
        const auto start = guitar.begin() + static_cast<std::ptrdiff_t>(position);
        firstTime += timed(first, start);
        secondTime += timed(second, start);
        position = (position + blockSize) % (guitar.size() - blockSize);
    }
    return {static_cast<double>(state.iterations()) * static_cast<double>(blockSize) / sampleRate,
            std::chrono::duration<double>(firstTime).count(),
            std::chrono::duration<double>(secondTime).count()};
}
