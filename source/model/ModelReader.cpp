#include "ModelReader.h"

#include "JsonPreScan.h"
#include "LenientReading.h"
#include "ModelChecks.h"
#include "ModelFile.h"
#include "WaveNetModel.h"

#include <algorithm>
#include <cmath>

namespace
{
// An object with none of the format's keys describes no model (an npm package.json, "{}").
bool holdsAnyModelKey(const juce::var& document)
{
    for (const char* key : {"level_adjust", "activation", "input_channels", "output_channels",
                            "residual_channels", "filter_width", "dilations", "variables"})
        if (document.hasProperty(key))
            return true;
    return false;
}

juce::Result fileTooLarge()
{
    return juce::Result::fail("is larger than " + juce::String(ModelLimits::fileBytes / (1024 * 1024)) +
                              " MiB");
}
} // namespace

ModelReader::ModelReader(juce::var jsonText)
{
    read(jsonText.toString());
}

ModelReader::ModelReader(juce::File file)
{
    std::string bytes;
    status = ModelFile::read(file, bytes);
    if (status.failed())
        return;
    if (static_cast<juce::int64>(bytes.size()) > ModelLimits::fileBytes)
    {
        status = fileTooLarge();
        return;
    }
    read(juce::String::createStringFromData(bytes.data(), static_cast<int>(bytes.size())));
}

void ModelReader::read(const juce::String& text)
{
    if (text.isEmpty())
        status = juce::Result::fail("is empty");
    else if (static_cast<juce::int64>(text.getNumBytesAsUTF8()) > ModelLimits::fileBytes)
        status = fileTooLarge();
    else
        status = JsonPreScan::check(text);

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
        levelAdjust = LenientReading::number(document["level_adjust"]);
        if (!std::isfinite(levelAdjust) && status.wasOk())
            status = juce::Result::fail("has a \"level_adjust\" that is not a finite number");
    }
    residualChannels = LenientReading::integer(document["residual_channels"]);
    inputChannels = LenientReading::integer(document["input_channels"]);
    outputChannels = LenientReading::integer(document["output_channels"]);
    filterWidth = LenientReading::integer(document["filter_width"]);
    activation = document["activation"].toString().toStdString();
    if (const auto* list = document["dilations"].getArray())
    {
        dilations.reserve(static_cast<size_t>(list->size()));
        for (const auto& element : *list)
            dilations.push_back(LenientReading::integer(element));
    }
    readVariables(document);
}

void ModelReader::readVariables(const juce::var& document)
{
    const auto* entries = document["variables"].getArray();
    if (entries == nullptr)
        return;
    variables.reserve(static_cast<size_t>(entries->size()));
    for (const auto& entry : *entries)
    {
        Variable variable{
            LenientReading::integer(entry["layer_idx"]), entry["name"].toString().toStdString(), {}};
        if (const auto* values = entry["data"].getArray())
        {
            variable.data.reserve(static_cast<size_t>(values->size()));
            for (const auto& value : *values)
                variable.data.push_back(LenientReading::number(value));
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
    if (const auto refusal = ModelChecks::refusalOf(inputChannels, outputChannels, residualChannels,
                                                    filterWidth, activation, dilations);
        !refusal.empty())
        return juce::Result::fail(juce::String(refusal));
    return juce::Result::ok();
}

void ModelReader::loadVariables(WaveNetModel& network) const
{
    for (const auto& variable : variables)
        network.setVariable(variable.data, variable.layerIndex, variable.name);
}
