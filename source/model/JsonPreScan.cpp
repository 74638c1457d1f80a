/*
 * Scans the text once from front to back, building nothing, and returns at the first bound
 * exceeded. The quote state splits the work: inside a string only digit runs, escapes and the
 * closing quote matter, while outside it values, containers, keys and minus signs are counted too.
 * The two previous characters tell whether a character starts a number or word or continues one.
 * Brackets are not matched and grammar is barely checked, so an ok result does not mean that the
 * text is valid JSON.
 */
#include "JsonPreScan.h"

#include "ModelChecks.h"
#include "ModelLimits.h"

#include <algorithm>
#include <array>
#include <limits>

namespace
{
juce::String thousands(double count)
{
    return ModelChecks::thousands(count);
}

bool isLetter(juce::juce_wchar c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Holds e and E as well as the signs, so that the scan sees 1.5e-3 as one number rather than
// several values.
bool isNumberCharacter(juce::juce_wchar c)
{
    return (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-';
}
} // namespace

juce::Result JsonPreScan::check(const juce::String& text)
{
    const auto textBytes = static_cast<juce::int64>(text.getNumBytesAsUTF8());
    // The allowance grows with the text; the division drops the remainder, so an empty text gets
    // exactly valuesInAnyFile.
    const juce::int64 valueLimit = ModelLimits::valuesInAnyFile + textBytes / ModelLimits::bytesPerValue;
    juce::int64 values = 0, containers = 0;

    // Per open object or array: whether it is an object, and the keys seen in it.
    struct Level
    {
        bool object;
        int keys;
    };
    // Slot 0 stands for the text outside any container and is no object, so a colon there counts
    // as no key. The extra slot lets depth reach nestingDepth itself.
    std::array<Level, ModelLimits::nestingDepth + 1> levels{};
    int depth = 0, digits = 0, digitLimit = 0;
    juce::juce_wchar quote = 0, previous = 0, beforePrevious = 0;
    bool minusPending = false;
    for (auto p = text.getCharPointer(); !p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        // White space keeps the sign pending, so "- 5" passes here while "-x" and "--5" fail.
        if (minusPending && !juce::CharacterFunctions::isWhitespace(c))
        {
            if (!(c >= '0' && c <= '9'))
                return juce::Result::fail("is not JSON (a minus sign without a number)");
            minusPending = false;
        }
        if (c >= '0' && c <= '9')
        {
            // The limit is chosen at the first digit of a run, while the previous characters still
            // show what precedes it. In 1e-12 the run "12" follows '-' and 'e', so it gets the
            // exponent limit, even inside a string. Fraction digits, and other digits in strings,
            // have no limit.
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
            // The escaped character is consumed here, so an escaped quote does not end the string.
            // The history is updated by hand because continue skips the update at the loop's end.
            if (c == '\\' && !p.isEmpty())
            {
                beforePrevious = c;
                previous = p.getAndAdvance();
                continue;
            }
            if (c == quote)
                quote = 0;
        }
        else
        {
            // A value (or a key) starts here: count it, and see whether the text holds more than the
            // parser may build from it.
            const bool startsValue = c == '"' || c == '\'' || c == '{' || c == '[' ||
                                     ((c == '-' || (c >= '0' && c <= '9')) && !isNumberCharacter(previous)) ||
                                     (isLetter(c) && !isLetter(previous) && !isNumberCharacter(previous));
            // Keys and containers count as well: {"a": -1.5e-3} makes three values, the brace, the
            // key and the number.
            if (startsValue && ++values > valueLimit)
                return juce::Result::fail("holds more than " + thousands(static_cast<double>(valueLimit)) +
                                          " values, the most a file of its size may hold (" +
                                          thousands(static_cast<double>(ModelLimits::valuesInAnyFile)) +
                                          " and one per " + juce::String(ModelLimits::bytesPerValue) +
                                          " bytes)");
            if (c == '"' || c == '\'')
                quote = c;
            else if (c == '-')
                minusPending = true;
            else if (c == '{' || c == '[')
            {
                if (++depth > ModelLimits::nestingDepth)
                    return juce::Result::fail("nests deeper than " + juce::String(ModelLimits::nestingDepth) +
                                              " levels");
                if (++containers > ModelLimits::containers)
                    return juce::Result::fail("holds more than " +
                                              thousands(static_cast<double>(ModelLimits::containers)) +
                                              " objects and arrays");
                // A reused slot starts again from zero keys, while the parent's count stays in its
                // own slot and resumes after the closing bracket. Surplus closing brackets leave
                // depth at 0, which keeps the index valid.
                levels[static_cast<size_t>(depth)] = {c == '{', 0};
            }
            else if (c == '}' || c == ']')
                depth = std::max(0, depth - 1);
            else if (c == ':' && levels[static_cast<size_t>(depth)].object &&
                     ++levels[static_cast<size_t>(depth)].keys > ModelLimits::keysPerObject)
                return juce::Result::fail("has an object with more than " +
                                          thousands(ModelLimits::keysPerObject) + " keys");
        }
        beforePrevious = previous;
        previous = c;
    }
    // The check inside the loop needs a following character, so a minus that ends the text is
    // caught only here.
    if (minusPending)
        return juce::Result::fail("is not JSON (a minus sign without a number)");
    return juce::Result::ok();
}
