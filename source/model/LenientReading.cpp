#include "LenientReading.h"

#include "ModelChecks.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace
{
struct Decimal
{
    double value;
    LenientReading::Kind kind;
};

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Whether a decimal beyond the double range is large rather than tiny: the power of ten of its first
// significant digit, with its exponent, is positive.
bool isLarge(const char* p, const char* end)
{
    if (p < end && (*p == '-' || *p == '+'))
        ++p;
    long long magnitude = 0;
    bool significant = false;
    for (; p < end && isDigit(*p); ++p)
        if ((significant = significant || *p != '0'))
            ++magnitude;
    if (p < end && *p == '.')
        for (++p; p < end && isDigit(*p); ++p)
            if (!(significant = significant || *p != '0'))
                --magnitude;
    long long exponent = 0;
    if (p < end && (*p == 'e' || *p == 'E'))
    {
        ++p;
        const bool negative = p < end && *p == '-';
        if (p < end && (*p == '-' || *p == '+'))
            ++p;
        for (; p < end && isDigit(*p) && exponent < 1'000'000'000'000LL; ++p)
            exponent = exponent * 10 + (*p - '0');
        if (negative)
            exponent = -exponent;
    }
    return magnitude + exponent > 0;
}

// The string's exact decimal value as the nearest double, independent of the locale; leading white space and
// a plus sign are skipped, and what follows the number is ignored, as the variant's conversion does.
Decimal parseDecimal(const std::string& text)
{
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r'))
        ++p;
    if (p < end && *p == '+' && p + 1 < end && *(p + 1) != '-')
        ++p;
    double value = 0.0;
    const auto [stop, error] = std::from_chars(p, end, value);
    if (error == std::errc::result_out_of_range)
    {
        if (isLarge(p, stop))
            return {*p == '-' ? -HUGE_VAL : HUGE_VAL, LenientReading::Kind::outOfRange};
        return {*p == '-' ? -0.0 : 0.0, LenientReading::Kind::finite};
    }
    if (error != std::errc() || std::isnan(value))
        return {std::numeric_limits<double>::quiet_NaN(), LenientReading::Kind::notANumber};
    if (std::isinf(value))
        return {value, LenientReading::Kind::infinite};
    return {value, LenientReading::Kind::finite};
}

std::string shortest(double value)
{
    char text[32];
    const auto end = std::to_chars(text, text + sizeof(text), value).ptr;
    return std::string(text, end);
}
} // namespace

LenientReading::Integer LenientReading::integer(const juce::var& value)
{
    constexpr double lowest = std::numeric_limits<int>::min(), highest = std::numeric_limits<int>::max();
    Decimal decimal{0.0, Kind::finite};
    std::string written;
    if (value.isInt64())
    {
        const auto whole = static_cast<juce::int64>(value);
        decimal.value = static_cast<double>(whole);
        written = std::to_string(whole);
    }
    else if (value.isDouble())
    {
        decimal.value = value;
        written = shortest(decimal.value);
    }
    else if (value.isString())
    {
        const auto text = value.toString().toStdString();
        decimal = parseDecimal(text);
        written = ModelChecks::quoted(text);
    }
    else
        return {static_cast<int>(value), true, {}};

    if (decimal.kind == Kind::notANumber || std::isnan(decimal.value))
        return {0, true, written};
    const double whole = std::trunc(decimal.value);
    if (!(whole >= lowest && whole <= highest))
        return {0, false, written};
    return {static_cast<int>(whole), true, written};
}

LenientReading::Number LenientReading::number(const juce::var& value)
{
    Decimal decimal{0.0, Kind::finite};
    if (value.isString())
        decimal = parseDecimal(value.toString().toStdString());
    else
    {
        decimal.value = value;
        // A JSON number reads as an infinity only when it lies beyond the double range.
        if (std::isnan(decimal.value))
            decimal.kind = Kind::notANumber;
        else if (std::isinf(decimal.value))
            decimal.kind = Kind::outOfRange;
    }
    if (decimal.kind != Kind::finite)
        return {static_cast<float>(decimal.value), decimal.kind};

    // From FLT_MAX plus half a unit in its last place on, magnitudes round to infinities (where a plain cast
    // would be undefined); 3.4028235e38 is FLT_MAX.
    constexpr double overflow = 0x1.ffffffp127;
    if (std::abs(decimal.value) >= overflow)
        return {decimal.value > 0 ? std::numeric_limits<float>::infinity()
                                  : -std::numeric_limits<float>::infinity(),
                Kind::outOfRange};
    return {static_cast<float>(decimal.value), Kind::finite};
}

const char* LenientReading::describe(Kind kind)
{
    switch (kind)
    {
        case Kind::outOfRange:
            return "out of the float range";
        case Kind::infinite:
            return "infinite";
        case Kind::notANumber:
            return "not a number";
        case Kind::finite:
            break;
    }
    return "";
}
