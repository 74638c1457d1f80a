/*
 * Reads a parsed .nam document into layer arrays, weights, a sample rate and a loudness, or leaves
 * in status why it is refused. The static functions judge by the top-level keys whether a document
 * is a capture; the constructor then runs read(), which stops at the first refusal. Unsupported
 * forms are looked for before the version, and both before readLayerArray converts any layer
 * array. A weight that is not finite leaves status alone and is noted in weightRefusal, so that
 * the caller can compare the number of weights first.
 */
#include "NamReading.h"

#include "LenientReading.h"
#include "ModelChecks.h"
#include "ModelLimits.h"

namespace
{
// All three present make a document a capture; one or two make it an incomplete one, whose missing
// keys are named.
const char* const namKeys[] = {"architecture", "config", "weights"};

// The layer-array keys of versions 0.6 and 0.7, which change what the weights mean.
const char* const laterLayerKeys[] = {
    "gating_mode",  "secondary_activation", "bottleneck",   "head1x1", "layer1x1",
    "groups_input", "groups_input_mixin",   "kernel_sizes", "head"};
// Kept apart from the keys above because their values can say that FiLM is off: these go through
// filmIsOn, the others through isSet.
const char* const filmKeys[] = {"conv_pre_film",         "conv_post_film",      "input_mixin_pre_film",
                                "input_mixin_post_film", "activation_pre_film", "activation_post_film",
                                "layer1x1_post_film",    "head1x1_post_film"};

juce::Result fail(const std::string& why)
{
    return juce::Result::fail(juce::String(why));
}

// What brings its own article or quotes and its place, as in: has "bottleneck" in layer array 0, a
// form of .nam files from version 0.6 on, which is not supported.
std::string unsupportedForm(const std::string& what)
{
    return "has " + what + ", a form of .nam files from version 0.6 on, which is not supported";
}

// Present with a value that is not null (nor false, for FiLM, whose files may say it is off).
bool isSet(const juce::var& object, const char* key)
{
    if (!object.hasProperty(key))
        return false;
    // A false, a 0 or an empty list still counts as set; null in the file is parsed to a void
    // value and does not.
    const auto& value = object[key];
    return !value.isVoid() && !value.isUndefined();
}

bool filmIsOn(const juce::var& film)
{
    if (film.isVoid() || film.isUndefined() || (film.isBool() && !static_cast<bool>(film)))
        return false;
    // An object is on unless its "active" says otherwise: {"active": false} is off, while an
    // object without that key is on, as is a plain true.
    return !(film.getDynamicObject() != nullptr && film.hasProperty("active") &&
             !static_cast<bool>(film["active"]));
}

// "0.5.<digits>", the versions whose WaveNet this reads.
bool isReadVersion(const juce::String& version)
{
    // The length test refuses a bare "0.5.", whose empty rest would pass containsOnly. "0.5.4" and
    // "0.5.10" are read; "0.5.4.dev1" is not, because of its letters and second dot.
    return version.startsWith("0.5.") && version.length() > 4 &&
           version.substring(4).containsOnly("0123456789");
}
} // namespace

bool NamReading::recognises(const juce::var& document)
{
    // Arrays and plain values have no dynamic object and so are never captures.
    if (document.getDynamicObject() == nullptr)
        return false;
    // Presence alone counts: "weights": null is still recognised, and read() then refuses it with
    // a reason that fits a capture.
    for (const char* key : namKeys)
        if (!document.hasProperty(key))
            return false;
    return true;
}

std::string NamReading::missingKeys(const juce::var& document)
{
    if (document.getDynamicObject() == nullptr)
        return {};
    std::string missing;
    bool any = false;
    for (const char* key : namKeys)
    {
        // A document with only "config" gives "architecture" and "weights", each in quotes and
        // joined by "and".
        if (document.hasProperty(key))
            any = true;
        else
            missing += (missing.empty() ? "\"" : " and \"") + std::string(key) + "\"";
    }
    // With none of the keys present the result is empty, as it is with all of them, so that
    // unrelated JSON is not described as a broken .nam file.
    return any ? missing : std::string();
}

// The default rate is set before reading, and stands when the file states no rate.
NamReading::NamReading(const juce::var& document) : sampleRate(ModelLimits::captureSampleRate)
{
    read(document);
}

void NamReading::read(const juce::var& document)
{
    const auto architecture = document["architecture"].toString().toStdString();
    if (architecture != "WaveNet")
    {
        // Known architectures are named plainly, with the article that fits; an unknown name comes
        // from the file and is therefore quoted.
        if (architecture == "LSTM" || architecture == "ConvNet" || architecture == "Linear")
            status = fail(std::string(architecture == "LSTM" ? "is an " : "is a ") + architecture +
                          " model: " + architecture + " models are not supported");
        else if (architecture == "SlimmableContainer")
            status = fail("is a container of models (\"SlimmableContainer\"), which is not supported");
        else
            status = fail("is a model of architecture " + ModelChecks::quoted(architecture) +
                          ", which is not supported");
        return;
    }

    const auto& config = document["config"];
    if (config.getDynamicObject() == nullptr)
    {
        status = fail("has a \"config\" that is not an object");
        return;
    }
    if (isSet(config, "condition_dsp"))
    {
        status = fail(unsupportedForm("a \"condition_dsp\" (a network that conditions the layers)"));
        return;
    }
    // A "head" of null is accepted; one with a value would be a further stage that the layer
    // arrays do not describe.
    if (isSet(config, "head"))
    {
        status = fail(unsupportedForm("a \"head\" that is not null (a head after the layer arrays)"));
        return;
    }
    // An empty list is refused together with a missing one, so the loops below have at least one
    // layer array.
    const auto* layers = config["layers"].getArray();
    if (layers == nullptr || layers->isEmpty())
    {
        status = fail("has no layer arrays (\"layers\" in its \"config\")");
        return;
    }
    // Forms are checked over the whole list before any array is converted, so an unsupported form
    // in array 1 is reported even when array 0 lacks a required key.
    for (int a = 0; a < layers->size(); ++a)
    {
        const auto& layer = layers->getReference(a);
        const std::string where = " in layer array " + std::to_string(a);
        if (layer.getDynamicObject() == nullptr)
        {
            status = fail("has a layer array that is not an object (layer array " + std::to_string(a) + ")");
            return;
        }
        // Tested apart from the other later keys because its message names version 0.7.
        if (isSet(layer, "slimmable"))
        {
            status = fail("has \"slimmable\"" + where +
                          " (slimmable layers, a form of .nam files of version 0.7), which is not supported");
            return;
        }
        for (const char* key : filmKeys)
            if (layer.hasProperty(key) && filmIsOn(layer[key]))
            {
                status = fail(unsupportedForm("\"" + std::string(key) + "\"" + where + " (FiLM)"));
                return;
            }
        for (const char* key : laterLayerKeys)
            if (isSet(layer, key))
            {
                status = fail(unsupportedForm("\"" + std::string(key) + "\"" + where));
                return;
            }
        // A missing "activation" passes here and is refused by readLayerArray; this is about
        // values such as an object in place of the name.
        if (layer.hasProperty("activation") && !layer["activation"].isString())
        {
            status = fail(unsupportedForm("an \"activation\" that is not a name" + where));
            return;
        }
    }

    // Checked after the forms, so a newer file is refused for the feature it uses where it has
    // one; a newer file without any is refused for its version.
    if (!document.hasProperty("version"))
    {
        status = fail("has no \"version\"");
        return;
    }
    const auto version = document["version"].toString();
    if (!isReadVersion(version))
    {
        status = fail("has \"version\": " + ModelChecks::quoted(version.toStdString()) +
                      "; only .nam files of versions 0.5.x are supported");
        return;
    }

    layerArrays.reserve(static_cast<std::size_t>(layers->size()));
    // Each call adds one array on success and none on failure, so the order in the list is the
    // file's.
    for (int a = 0; a < layers->size(); ++a)
        if (status = readLayerArray(layers->getReference(a), static_cast<std::size_t>(a)); status.failed())
            return;

    // A null rate counts as not stated and leaves the default.
    if (isSet(document, "sample_rate"))
    {
        const auto rate = LenientReading::number(document["sample_rate"]);
        if (rate.kind != LenientReading::Kind::finite)
        {
            status =
                fail(std::string("has a \"sample_rate\" that is ") + LenientReading::describe(rate.kind));
            return;
        }
        // The upper bound itself is allowed: 768000 passes, 0 and negative rates do not.
        if (!(rate.value > 0.0f && rate.value <= ModelLimits::highestSampleRate))
        {
            status = fail("has \"sample_rate\": " + ModelChecks::thousands(rate.value) +
                          ", not a rate above 0 and up to " +
                          ModelChecks::thousands(ModelLimits::highestSampleRate));
            return;
        }
        sampleRate = rate.value;
    }
    const auto& metadata = document["metadata"];
    // Loudness is optional: without "metadata", or with a null value, reading goes on and loudness
    // is left unset.
    if (metadata.getDynamicObject() != nullptr && isSet(metadata, "loudness"))
    {
        const auto level = LenientReading::number(metadata["loudness"]);
        if (level.kind != LenientReading::Kind::finite)
        {
            status = fail(std::string("has a \"loudness\" in its \"metadata\" that is ") +
                          LenientReading::describe(level.kind));
            return;
        }
        loudness = level.value;
    }

    const auto* values = document["weights"].getArray();
    if (values == nullptr)
    {
        status = fail("has \"weights\" that are not a list");
        return;
    }
    weights.reserve(static_cast<std::size_t>(values->size()));
    for (const auto& value : *values)
    {
        const auto weight = LenientReading::number(value);
        // Only the first such weight is noted. Its index is the size before it is added, so a bad
        // third weight is value 2.
        if (weight.kind != LenientReading::Kind::finite && weightRefusal.empty())
            weightRefusal = std::string("has a weight that is ") + LenientReading::describe(weight.kind) +
                            " (value " + std::to_string(weights.size()) + " of \"weights\")";
        // Added even when it is not finite, so that the count and the later indices still match
        // the file.
        weights.push_back(weight.value);
    }
}

juce::Result NamReading::readLayerArray(const juce::var& layer, std::size_t index)
{
    const std::string where = " in layer array " + std::to_string(index);
    // Filled locally and moved into the list at the end, so that an early return leaves no
    // half-read array there.
    LayerArrayConfig array;
    // Unlike the hyper-parameters of our own format, a missing key is refused here by name instead
    // of being read as a value.
    const auto integer = [&](const char* key, int& into)
    {
        if (!layer.hasProperty(key))
            return fail("has no \"" + std::string(key) + "\"" + where);
        const auto read = LenientReading::integer(layer[key]);
        if (!read.inRange)
            return fail("has \"" + std::string(key) + "\": " + read.written + where +
                        ", out of the 32-bit integer range");
        into = read.value;
        return juce::Result::ok();
    };
    for (const auto& [key, into] : {std::pair<const char*, int*>{"input_size", &array.inputSize},
                                    {"condition_size", &array.conditionSize},
                                    {"head_size", &array.headSize},
                                    {"channels", &array.channels},
                                    {"kernel_size", &array.kernelSize}})
        if (const auto read = integer(key, *into); read.failed())
            return read;

    const auto* dilations = layer["dilations"].getArray();
    // A missing key and a value that is not a list both end here, with the same message.
    if (dilations == nullptr)
        return fail("has no \"dilations\" list" + where);
    array.dilations.reserve(static_cast<std::size_t>(dilations->size()));
    for (const auto& dilation : *dilations)
    {
        const auto read = LenientReading::integer(dilation);
        if (!read.inRange)
            return fail("has \"dilations\" entry " + std::to_string(array.dilations.size()) + ": " +
                        read.written + where + ", out of the 32-bit integer range");
        array.dilations.push_back(read.value);
    }

    if (!layer.hasProperty("activation"))
        return fail("has no \"activation\"" + where);
    array.activation = layer["activation"].toString().toStdString();
    // Optional, unlike the keys around it: a missing "gated" reads as a void value, which converts
    // to false.
    array.gated = static_cast<bool>(layer["gated"]);
    // Required, because the bias decides how many weights the array takes, and a guess would shift
    // the meaning of those that follow.
    if (!layer.hasProperty("head_bias"))
        return fail("has no \"head_bias\"" + where);
    array.headBias = static_cast<bool>(layer["head_bias"]);
    layerArrays.push_back(std::move(array));
    return juce::Result::ok();
}
