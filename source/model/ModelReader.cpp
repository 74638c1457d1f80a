/*
 * Turns model text or a file's bytes into the fields a network is built from. Text and bytes meet
 * in read(), which scans the text, parses it and passes the document on to the capture path or the
 * own-format path. The reason for a refusal is kept in status, and check() returns it before it
 * judges any shape, so check() has to pass before the fields or loadVariables() are used. Memory
 * that runs out while reading ends as a refusal too.
 */
#include "ModelReader.h"

#include "ActivationLibrary.h"
#include "JsonPreScan.h"
#include "LayerArrayModel.h"
#include "LenientReading.h"
#include "ModelChecks.h"
#include "ModelFile.h"
#include "NamReading.h"
#include "WaveNetModel.h"

#include <algorithm>
#include <new>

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

// The caller puts the quotes around a key itself, so that longer places such as "dilations" entry
// 2 fit the same phrase.
juce::Result notInteger(const std::string& what, const LenientReading::Integer& read)
{
    return juce::Result::fail(
        juce::String("has " + what + ": " + read.written + ", out of the 32-bit integer range"));
}

juce::Result fileTooLarge()
{
    return juce::Result::fail("is larger than " + juce::String(ModelLimits::fileBytes / (1024 * 1024)) +
                              " MiB");
}
} // namespace

ModelReader::ModelReader(juce::var jsonText)
{
    try
    {
        read(jsonText.toString());
    }
    catch (const std::bad_alloc&)
    {
        refuseForMemory();
    }
}

ModelReader::ModelReader(juce::File file)
{
    try
    {
        std::string bytes;
        status = ModelFile::read(file, bytes);
        // The assignment replaces status along with the rest, so a refusal of the bytes takes the
        // place of the file's ok. When the file could not be read, its own refusal stays.
        if (status.wasOk())
            *this = fromFileBytes(bytes);
    }
    catch (const std::bad_alloc&)
    {
        refuseForMemory();
    }
}

ModelReader ModelReader::fromFileBytes(const std::string& bytes)
{
    // A reader of nothing has read empty text, so its status says "is empty" until one of the
    // branches below replaces it.
    ModelReader reader{juce::var()};
    try
    {
        // The size is bounded before it is cast to int, which 16 MiB fits.
        if (static_cast<juce::int64>(bytes.size()) > ModelLimits::fileBytes)
            reader.status = fileTooLarge();
        else
            reader.read(juce::String::createStringFromData(bytes.data(), static_cast<int>(bytes.size())));
    }
    catch (const std::bad_alloc&)
    {
        reader.refuseForMemory();
    }
    return reader;
}

// Whatever was read is dropped (a reader of nothing replaces this one), so that the memory the load took is
// free again.
void ModelReader::refuseForMemory()
{
    *this = ModelReader(juce::var());
    // Set after the assignment, which brings the empty reader's "is empty" with it.
    status = juce::Result::fail("is too large to read: the memory ran out");
}

void ModelReader::read(const juce::String& text)
{
    // Each branch assigns status, which also clears the "is empty" that a reader from
    // fromFileBytes starts with. The scan has to come before the parser, which recurses once per
    // nesting level and would meet unbounded text otherwise.
    if (text.isEmpty())
        status = juce::Result::fail("is empty");
    else if (static_cast<juce::int64>(text.getNumBytesAsUTF8()) > ModelLimits::fileBytes)
        status = fileTooLarge();
    else
        status = JsonPreScan::check(text);
    if (status.failed())
        return;

    juce::var document;
    // The order decides mixed documents: all three .nam keys make a capture even beside keys of
    // our own format, and one key of our own outweighs an incomplete .nam description. Only a
    // document with neither is asked which .nam keys it lacks.
    if (const auto parsed = juce::JSON::parse(text, document); parsed.failed())
        status = juce::Result::fail("is not JSON (" + parsed.getErrorMessage() + ")");
    else if (document.getDynamicObject() == nullptr) // arrays count as objects to var::isObject
        status = juce::Result::fail("holds no JSON object");
    else if (NamReading::recognises(document))
        readCapture(document);
    else if (holdsAnyModelKey(document))
        readOwnFormat(document);
    else if (const auto missing = NamReading::missingKeys(document); !missing.empty())
        status = juce::Result::fail(juce::String("holds a .nam description without " + missing));
    else
        status = juce::Result::fail("holds no model description");
}

void ModelReader::readOwnFormat(const juce::var& document)
{
    if (document.hasProperty("level_adjust"))
    {
        const auto level = LenientReading::number(document["level_adjust"]);
        levelAdjust = level.value;
        if (level.kind != LenientReading::Kind::finite)
        {
            status = juce::Result::fail(juce::String("has a \"level_adjust\" that is ") +
                                        LenientReading::describe(level.kind));
            return;
        }
    }
    // The first value out of range ends the reading: the fields after it keep their empty values,
    // which check() never judges because status has failed.
    for (const auto& [key, into] : {std::pair<const char*, int*>{"residual_channels", &residualChannels},
                                    {"input_channels", &inputChannels},
                                    {"output_channels", &outputChannels},
                                    {"filter_width", &filterWidth}})
    {
        const auto read = LenientReading::integer(document[key]);
        if (!read.inRange)
        {
            status = notInteger("\"" + std::string(key) + "\"", read);
            return;
        }
        *into = read.value;
    }
    activation = document["activation"].toString().toStdString();
    if (const auto* list = document["dilations"].getArray())
    {
        dilations.reserve(static_cast<size_t>(list->size()));
        for (const auto& element : *list)
        {
            const auto read = LenientReading::integer(element);
            if (!read.inRange)
            {
                // One value is stored per entry read, so the size is the index of the failing
                // entry, counted from 0: a bad third entry is reported as entry 2.
                status = notInteger("\"dilations\" entry " + std::to_string(dilations.size()), read);
                return;
            }
            dilations.push_back(read.value);
        }
    }
    // Has to come last: valuesTaken() works out its counts from the channels, filter width,
    // activation and dilations read above.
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
        const auto layer = LenientReading::integer(entry["layer_idx"]);
        if (!layer.inRange)
        {
            status = notInteger(
                "\"layer_idx\" in entry " + std::to_string(variables.size()) + " of \"variables\"", layer);
            return;
        }
        Variable variable{layer.value, entry["name"].toString().toStdString(), {}};
        // Only the values a layer takes have to be finite: what lies past its count, and entries whose name
        // no layer takes, are never used.
        const std::size_t taken = valuesTaken(variable.layerIndex, variable.name);
        if (const auto* values = entry["data"].getArray())
        {
            variable.data.reserve(static_cast<size_t>(values->size()));
            for (const auto& value : *values)
            {
                const auto number = LenientReading::number(value);
                // Every value is stored, finite or not, so the size is the index of this value: if
                // the layer takes 600, index 599 is still checked and index 600 is not. Reading
                // goes on after a refusal, and wasOk() keeps the first one.
                if (number.kind != LenientReading::Kind::finite && variable.data.size() < taken &&
                    status.wasOk())
                    status = juce::Result::fail(
                        juce::String("has a weight that is ") + LenientReading::describe(number.kind) +
                        " (value " + juce::String(static_cast<juce::int64>(variable.data.size())) + " of " +
                        juce::String(ModelChecks::quoted(variable.name)) + " in entry " +
                        juce::String(static_cast<juce::int64>(variables.size())) + " of \"variables\")");
                variable.data.push_back(number.value);
            }
        }
        variables.push_back(std::move(variable));
    }
}

// The values of an entry that the layer it names takes (the format's table of names and counts); 0 for a
// name that no layer takes. In double, so that no shape overflows.
std::size_t ModelReader::valuesTaken(int layerIndex, const std::string& name) const
{
    const auto layers = static_cast<double>(dilations.size());
    // Nothing has checked the shape yet, so negative counts are taken as 0 here and in the lines
    // below.
    const double r = std::max(residualChannels, 0), g = ActivationLibrary::isGated(activation) ? 2.0 : 1.0;
    const bool residual = layerIndex >= 0 && layerIndex < static_cast<double>(dilations.size());
    // The input layer maps input channels to residual ones, a residual layer residual channels to its
    // convolution's outputs, the output layer skip channels to outputs; each has a 1x1 convolution on its
    // outputs besides.
    const double in = layerIndex < 0 ? std::max(inputChannels, 0) : residual ? r : layers * r;
    const double out = layerIndex < 0 ? r : residual ? g * r : std::max(outputChannels, 0);
    const double width = residual ? std::max(filterWidth, 0) : 1.0;
    const double outer = residual ? r : out;
    double taken = 0.0;
    // For example, with 10 residual channels, filter width 3, a gated activation and 10 dilations,
    // a residual layer's "W" takes 3 * 10 * 20 = 600 values and its "b" 20, but "W_out" 10 * 10 =
    // 100, as gating does not widen the 1x1 convolution. The output layer's "W" for one output
    // takes 1 * 100 * 1 = 100.
    if (name == "W" || name == "W_conv")
        taken = width * in * out;
    else if (name == "b" || name == "b_conv")
        taken = out;
    else if (name == "W_out")
        taken = outer * outer;
    else if (name == "b_out")
        taken = outer;
    // The product of three unchecked 32-bit counts can exceed what size_t holds, and converting
    // such a double is undefined; the cap is still far beyond the values a file can hold.
    return static_cast<std::size_t>(std::min(taken, 1e15));
}

void ModelReader::readCapture(const juce::var& document)
{
    // Set before the description is judged, so check() and isCapture() treat a refused .nam file
    // as a capture too.
    capture = true;
    NamReading nam(document);
    status = nam.status;
    if (status.failed())
        return;
    layerArrays = std::move(nam.layerArrays);
    captureWeights = std::move(nam.weights);
    captureWeightRefusal = std::move(nam.weightRefusal);
    // A copy: the last weight also stays in captureWeights, where the network expects it. back()
    // needs at least one weight, hence the 0 for none.
    headScale = captureWeights.empty() ? 0.0f : captureWeights.back();
    sampleRate = nam.sampleRate;
    loudness = nam.loudness;
}

juce::Result ModelReader::check() const
{
    if (status.failed())
        return status;
    if (capture)
        return checkCapture();
    if (const auto refusal = ModelChecks::refusalOf(inputChannels, outputChannels, residualChannels,
                                                    filterWidth, activation, dilations);
        !refusal.empty())
        return juce::Result::fail(juce::String(refusal));
    return juce::Result::ok();
}

juce::Result ModelReader::checkCapture() const
{
    if (const auto refusal = ModelChecks::refusalOf(layerArrays); !refusal.empty())
        return juce::Result::fail(juce::String(refusal));
    // The shape is accepted first, so that the needed count is computed from bounded sizes only.
    if (const auto needed = LayerArrayModel::weightCount(layerArrays); captureWeights.size() != needed)
        return juce::Result::fail(
            "has " + juce::String(ModelChecks::thousands(static_cast<double>(captureWeights.size()))) +
            " weights where its \"config\" needs " +
            juce::String(ModelChecks::thousands(static_cast<double>(needed))));
    // Kept apart from status while reading, so that a wrong shape or weight count is reported
    // before a single bad value.
    if (!captureWeightRefusal.empty())
        return juce::Result::fail(juce::String(captureWeightRefusal));
    return juce::Result::ok();
}

void ModelReader::loadVariables(WaveNetModel& network) const
{
    // Entries that no layer takes are handed over as well, with the layer index as the file gives
    // it: below 0 for the input layer, the number of dilations or more for the output layer.
    for (const auto& variable : variables)
        network.setVariable(variable.data, variable.layerIndex, variable.name);
}
