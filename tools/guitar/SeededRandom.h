#pragma once

#include <cstdint>
#include <random>

/** Random numbers that come out the same with every standard library: std::mt19937's sequence is fixed by
    the C++ standard, and the conversions to ranges are done here rather than by the library's
    distributions, whose output differs between implementations. */
class SeededRandom
{
  public:
    explicit SeededRandom(std::uint32_t seed);

    /** Uniform in [0, 1). */
    double uniform();

    /** Uniform in [low, high). */
    double between(double low, double high);

    /** Uniform on a logarithmic scale in [low, high); both positive. */
    double logBetween(double low, double high);

    /** An integer in [0, count); count is positive. */
    int below(int count);

    /** True with the given probability. */
    bool chance(double probability);

    /** A fresh seed, for a generator of its own. */
    std::uint32_t seed();

  private:
    std::mt19937 engine;
};
