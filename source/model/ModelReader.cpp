#include "ModelReader.h"

#include "ActivationLibrary.h"
#include "WaveNetModel.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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

// Rounds to the nearest float as IEEE arithmetic does: from FLT_MAX plus half a unit in its last place
// on, magnitudes become infinities (where a plain cast would be undefined), and 3.4028235e38 is FLT_MAX.
float toFloat(const juce::var& value)
{
    const double d = value;
    constexpr double overflow = 0x1.ffffffp127;
    if (std::abs(d) >= overflow)
        return d > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
    return static_cast<float>(d);
}

// An object with none of the format's keys describes no model (an npm package.json, "{}").
bool holdsAnyModelKey(const juce::var& document)
{
    for (const char* key : {"level_adjust", "activation", "input_channels", "output_channels",
                            "residual_channels", "filter_width", "dilations", "variables"})
        if (document.hasProperty(key))
            return true;
    return false;
}

std::vector<int> readDilations(const juce::var& document)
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

// Reads a regular file, keeping at most limit + 1 bytes of it. The type is checked before opening, so that a
// FIFO without a writer cannot block and a device cannot stream without end; the open does not block
// either, and the opened descriptor is checked again in case the path was swapped in between.
juce::Result readRegularFile(const juce::File& file, juce::int64 limit, std::string& bytes)
{
    const juce::String pathName = file.getFullPathName();
    const char* path = pathName.toRawUTF8();
    struct stat info = {};
    if (::stat(path, &info) != 0)
        return juce::Result::fail("cannot be read");
    if (!S_ISREG(info.st_mode))
        return juce::Result::fail("is not a regular file");
    const int descriptor = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0)
        return juce::Result::fail("cannot be read");
    const struct Closer
    {
        int descriptor;
        ~Closer() { ::close(descriptor); }
    } closer{descriptor};
    if (::fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode))
        return juce::Result::fail("is not a regular file");

    // Whole chunks only, which files such as the kernel's page map need; what lies past the limit's
    // first byte is dropped.
    char chunk[65536];
    while (static_cast<juce::int64>(bytes.size()) <= limit)
    {
        const auto got = ::read(descriptor, chunk, sizeof(chunk));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return juce::Result::fail("cannot be read");
        if (got == 0)
            break;
        const auto room = limit + 1 - static_cast<juce::int64>(bytes.size());
        bytes.append(chunk, static_cast<size_t>(std::min<juce::int64>(got, room)));
    }
    return juce::Result::ok();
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
    std::string bytes;
    status = readRegularFile(file, maxBytes, bytes);
    if (status.failed())
        return;
    if (static_cast<juce::int64>(bytes.size()) > maxBytes)
    {
        status = juce::Result::fail("is larger than 16 MiB");
        return;
    }
    read(juce::String::createStringFromData(bytes.data(), static_cast<int>(bytes.size())));
}

void ModelReader::read(const juce::String& text)
{
    if (text.isEmpty())
        status = juce::Result::fail("is empty");
    else if (static_cast<juce::int64>(text.getNumBytesAsUTF8()) > maxBytes)
        status = juce::Result::fail("is larger than 16 MiB");
    else
        status = scanStructure(text);

    juce::var document;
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
        else if (!holdsAnyModelKey(document))
            status = juce::Result::fail("holds no model description");
    }

    if (document.hasProperty("level_adjust"))
    {
        levelAdjust = toFloat(document.getProperty("level_adjust", {}));
        if (!std::isfinite(levelAdjust) && status.wasOk())
            status = juce::Result::fail("has a \"level_adjust\" that is not a finite number");
    }
    residualChannels = toInt(document.getProperty("residual_channels", {}));
    inputChannels = toInt(document.getProperty("input_channels", {}));
    outputChannels = toInt(document.getProperty("output_channels", {}));
    filterWidth = toInt(document.getProperty("filter_width", {}));
    activation = document.getProperty("activation", {}).toString().toStdString();
    dilations = readDilations(document);
    readVariables(document);
}

void ModelReader::readVariables(const juce::var& document)
{
    const auto* entries = document.getProperty("variables", {}).getArray();
    if (entries == nullptr)
        return;
    variables.reserve(static_cast<size_t>(entries->size()));
    for (const auto& entry : *entries)
    {
        Variable variable{toInt(entry.getProperty("layer_idx", {})),
                          entry.getProperty("name", {}).toString().toStdString(),
                          {}};
        if (const auto* values = entry.getProperty("data", {}).getArray())
        {
            variable.data.reserve(static_cast<size_t>(values->size()));
            for (const auto& value : *values)
                variable.data.push_back(toFloat(value));
        }
        const auto notFinite = std::find_if_not(variable.data.begin(), variable.data.end(),
                                                [](float x) { return std::isfinite(x); });
        if (notFinite != variable.data.end() && status.wasOk())
            status = juce::Result::fail(
                "has a weight that is not a finite number (value " +
                juce::String(notFinite - variable.data.begin()) + " of \"" + juce::String(variable.name) +
                "\" in entry " + juce::String(static_cast<int>(variables.size())) + " of \"variables\")");
        variables.push_back(std::move(variable));
    }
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
    for (const auto& variable : variables)
        network.setVariable(variable.data, variable.layerIndex, variable.name);
}
