#include "LenientReading.h"

#include <cmath>
#include <limits>

int LenientReading::integer(const juce::var& value)
{
    constexpr int lowest = std::numeric_limits<int>::min(), highest = std::numeric_limits<int>::max();
    if (value.isDouble())
    {
        const double d = value;
        if (std::isnan(d))
            return 0;
        return d <= lowest ? lowest : d >= highest ? highest : static_cast<int>(d);
    }
    if (value.isString())
        return static_cast<int>(
            juce::jlimit<juce::int64>(lowest, highest, value.toString().getLargeIntValue()));
    return static_cast<int>(value);
}

float LenientReading::number(const juce::var& value)
{
    const double d = value;
    constexpr double overflow = 0x1.ffffffp127;
    if (std::abs(d) >= overflow)
        return d > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
    return static_cast<float>(d);
}
