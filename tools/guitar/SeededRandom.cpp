#include "SeededRandom.h"

#include <cmath>

SeededRandom::SeededRandom(std::uint32_t seed) : engine(seed) {}

double SeededRandom::uniform()
{
    return static_cast<double>(engine()) * (1.0 / 4294967296.0);
}

double SeededRandom::between(double low, double high)
{
    return low + (high - low) * uniform();
}

double SeededRandom::logBetween(double low, double high)
{
    return low * std::pow(high / low, uniform());
}

int SeededRandom::below(int count)
{
    // The top bits of a 64-bit product spread the draws evenly enough and are exact integers everywhere.
    return static_cast<int>((static_cast<std::uint64_t>(engine()) * static_cast<std::uint64_t>(count)) >> 32);
}

bool SeededRandom::chance(double probability)
{
    return uniform() < probability;
}

std::uint32_t SeededRandom::seed()
{
    return static_cast<std::uint32_t>(engine());
}
