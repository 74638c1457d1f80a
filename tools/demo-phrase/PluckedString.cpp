#include "PluckedString.h"

#include <cmath>
#include <random>

PluckedString::PluckedString(double frequency, double sampleRate, unsigned seed, float brightness)
    : line(static_cast<size_t>(std::lround(sampleRate / frequency))), decay(0.996f)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    // A duller pluck is a smoother burst: one pole of smoothing, less for a brighter one.
    float smoothed = 0.0f;
    for (auto& value : line)
    {
        smoothed += brightness * (noise(random) - smoothed);
        value = smoothed;
    }
}

float PluckedString::next()
{
    const std::size_t following = (position + 1) % line.size();
    const float output = line[position];
    line[position] = decay * 0.5f * (line[position] + line[following]);
    position = following;
    return output;
}

void PluckedString::damp()
{
    decay = 0.9f;
}
