#include "JsonPreScan.h"

#include "ModelLimits.h"

#include <limits>

juce::Result JsonPreScan::check(const juce::String& text)
{
    int depth = 0, digits = 0, digitLimit = 0;
    juce::juce_wchar quote = 0, previous = 0, beforePrevious = 0;
    bool minusPending = false;
    for (auto p = text.getCharPointer(); !p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        if (minusPending && !juce::CharacterFunctions::isWhitespace(c))
        {
            if (!(c >= '0' && c <= '9'))
                return juce::Result::fail("is not JSON (a minus sign without a number)");
            minusPending = false;
        }
        if (c >= '0' && c <= '9')
        {
            if (digits++ == 0)
            {
                const auto isE = [](juce::juce_wchar e) { return e == 'e' || e == 'E'; };
                const bool exponent =
                    isE(previous) || ((previous == '-' || previous == '+') && isE(beforePrevious));
                digitLimit = exponent                        ? ModelLimits::exponentDigits
                             : quote == 0 && previous != '.' ? ModelLimits::integerDigits
                                                             : std::numeric_limits<int>::max();
            }
            if (digits > digitLimit)
                return juce::Result::fail("holds a number too long to read");
        }
        else
            digits = 0;

        if (quote != 0)
        {
            if (c == '\\' && !p.isEmpty())
            {
                beforePrevious = c;
                previous = p.getAndAdvance();
                continue;
            }
            if (c == quote)
                quote = 0;
        }
        else if (c == '"' || c == '\'')
            quote = c;
        else if (c == '-')
            minusPending = true;
        else if (c == '{' || c == '[')
        {
            if (++depth > ModelLimits::nestingDepth)
                return juce::Result::fail("nests deeper than " + juce::String(ModelLimits::nestingDepth) +
                                          " levels");
        }
        else if (c == '}' || c == ']')
            --depth;
        beforePrevious = previous;
        previous = c;
    }
    if (minusPending)
        return juce::Result::fail("is not JSON (a minus sign without a number)");
    return juce::Result::ok();
}
