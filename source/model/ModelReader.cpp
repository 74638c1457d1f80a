#include "ModelReader.h"

#include "ActivationLibrary.h"
#include "WaveNetModel.h"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace
{
// The variant's integer conversion, without its undefined cases: a double outside the int range is
// clamped, and a string is read as a 64-bit number first.
int toInt(const juce::var& value)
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

// Rounds to the nearest float; magnitudes beyond the float range become infinities.
float toFloat(const juce::var& value)
{
    const double d = value;
    if (std::abs(d) > std::numeric_limits<float>::max())
        return d > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
    return static_cast<float>(d);
}

// JUCE's parser recurses once per nesting level, reads past the end of the text after a minus sign that
// ends it, and accumulates integer digits in 64 bits and exponent digits in an int without a limit: all
// of that is checked before it sees the text.
juce::Result scanStructure(const juce::String& text)
{
    constexpr int integerDigitLimit = 18, exponentDigitLimit = 9;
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
                digitLimit = exponent                        ? exponentDigitLimit
                             : quote == 0 && previous != '.' ? integerDigitLimit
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
            if (++depth > ModelReader::maxNesting)
                return juce::Result::fail("nests deeper than " + juce::String(ModelReader::maxNesting) +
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
} // namespace

ModelReader::ModelReader(juce::var jsonText)
{
    read(jsonText.toString());
}

ModelReader::ModelReader(juce::File file)
{
    if (!file.existsAsFile())
    {
        status = juce::Result::fail("cannot be read");
        return;
    }
    if (file.getSize() > maxBytes)
    {
        status = juce::Result::fail("is larger than 16 MiB");
        return;
    }
    juce::FileInputStream stream(file);
    if (!stream.openedOk())
    {
        status = juce::Result::fail("cannot be read");
        return;
    }
    read(stream.readEntireStreamAsString());
}

void ModelReader::read(const juce::String& text)
{
    if (text.isEmpty())
        status = juce::Result::fail("is empty");
    else if (static_cast<juce::int64>(text.getNumBytesAsUTF8()) > maxBytes)
        status = juce::Result::fail("is larger than 16 MiB");
    else
        status = scanStructure(text);

    if (status.wasOk())
    {
        const auto parsed = juce::JSON::parse(text, document);
        if (parsed.failed())
        {
            document = juce::var();
            status = juce::Result::fail("is not JSON (" + parsed.getErrorMessage() + ")");
        }
        else if (document.getDynamicObject() == nullptr) // arrays count as objects to var::isObject
            status = juce::Result::fail("holds no JSON object");
    }

    if (document.hasProperty("level_adjust"))
        levelAdjust = toFloat(document.getProperty("level_adjust", {}));
    residualChannels = toInt(document.getProperty("residual_channels", {}));
    inputChannels = toInt(document.getProperty("input_channels", {}));
    outputChannels = toInt(document.getProperty("output_channels", {}));
    filterWidth = toInt(document.getProperty("filter_width", {}));
    activation = document.getProperty("activation", {}).toString().toStdString();
    dilations = readDilations();
}

std::vector<int> ModelReader::readDilations() const
{
    std::vector<int> result;
    if (const auto* list = document.getProperty("dilations", {}).getArray())
    {
        result.reserve(static_cast<size_t>(list->size()));
        for (const auto& element : *list)
            result.push_back(toInt(element));
    }
    return result;
}

juce::Result ModelReader::check() const
{
    if (status.failed())
        return status;
    if (!dilations.empty())
    {
        try
        {
            ActivationLibrary::getActivation(activation);
        }
        catch (const std::invalid_argument&)
        {
            return juce::Result::fail("has \"activation\": \"" + juce::String(activation) +
                                      "\", which is no known activation");
        }
    }
    try
    {
        WaveNetModel::checkShape(inputChannels, outputChannels, residualChannels, filterWidth, activation,
                                 dilations);
    }
    catch (const std::invalid_argument& refusal)
    {
        return juce::Result::fail("has a shape the network refuses (" + juce::String(refusal.what()) + ")");
    }
    return juce::Result::ok();
}

void ModelReader::loadVariables(WaveNetModel& network) const
{
    const auto* entries = document.getProperty("variables", {}).getArray();
    if (entries == nullptr)
        return;
    for (const auto& entry : *entries)
    {
        std::vector<float> data;
        if (const auto* values = entry.getProperty("data", {}).getArray())
        {
            data.reserve(static_cast<size_t>(values->size()));
            for (const auto& value : *values)
                data.push_back(toFloat(value));
        }
        network.setVariable(std::move(data), toInt(entry.getProperty("layer_idx", {})),
                            entry.getProperty("name", {}).toString().toStdString());
    }
}
