#include "model/ModelReader.h"
#include "support/TestModels.h"

#include "WaveNetModel.h"

#include <gtest/gtest.h>

namespace
{
ModelReader readText(const juce::String& text)
{
    return ModelReader(juce::var(text));
}

// Builds the network a load would build from the description.
WaveNetModel build(const ModelReader& reader)
{
    WaveNetModel network("linear", {1});
    network.prepare(16);
    network.setParams(reader.inputChannels, reader.outputChannels, reader.residualChannels,
                      reader.filterWidth, reader.activation, reader.dilations, reader.levelAdjust);
    reader.loadVariables(network);
    return network;
}

float respond(WaveNetModel& network, float x)
{
    float sample = x;
    float* channels[] = {&sample};
    network.process(channels, channels, 1);
    return sample;
}

// The linear one-layer chain of testmodels with its entries replaced by these.
juce::String chainWithVariables(const juce::String& variables)
{
    auto text = testmodels::linearChain(0, 0, 0, 0, 0, 0);
    return text.upToFirstOccurrenceOf("\"variables\":", true, false) + "[" + variables + "]}";
}
} // namespace

TEST(ModelReader, ReadsEveryKeyLenientlyAsTheFilesOutThereExpect)
{
    const auto reader = readText(R"({"level_adjust": "2.5", "activation": "gated", "input_channels": "1",
        "output_channels": 1.9, "residual_channels": 10.0, "filter_width": "3", "dilations": ["1", 2.7, 4],
        "comment": {"anything": [1, 2]}})");
    EXPECT_TRUE(reader.check().wasOk()) << reader.check().getErrorMessage();
    EXPECT_EQ(reader.levelAdjust, 2.5f);
    EXPECT_EQ(reader.activation, "gated");
    EXPECT_EQ(reader.inputChannels, 1);
    EXPECT_EQ(reader.outputChannels, 1);
    EXPECT_EQ(reader.residualChannels, 10);
    EXPECT_EQ(reader.filterWidth, 3);
    EXPECT_EQ(reader.dilations, (std::vector<int>{1, 2, 4}));
}

TEST(ModelReader, ReadsAbsentKeysAsZeroOrEmpty)
{
    const auto reader = readText(R"({"dilations": "not a list"})");
    EXPECT_TRUE(reader.check().wasOk()) << reader.check().getErrorMessage();
    EXPECT_EQ(reader.levelAdjust, 0.0f);
    EXPECT_EQ(reader.activation, "");
    EXPECT_EQ(reader.inputChannels, 0);
    EXPECT_EQ(reader.outputChannels, 0);
    EXPECT_EQ(reader.residualChannels, 0);
    EXPECT_EQ(reader.filterWidth, 0);
    EXPECT_TRUE(reader.dilations.empty());
}

TEST(ModelReader, HandsEachWeightToTheLayerItsIndexNames)
{
    // Any negative index is the input layer, any index past the residual layers the output layer, and
    // "W"/"b" at a residual layer mean its dilated convolution: y = 5 * (3 * (2x + 1) + 0.5) + 0.25.
    auto network = build(readText(chainWithVariables(R"(
        {"layer_idx": -7, "data": [2], "name": "W"}, {"layer_idx": -1, "data": [1], "name": "b"},
        {"layer_idx": 0, "data": [3], "name": "W"}, {"layer_idx": 0, "data": [0.5], "name": "b"},
        {"layer_idx": 99, "data": [5], "name": "W"}, {"layer_idx": 1, "data": ["0.25"], "name": "b"})")));
    EXPECT_FLOAT_EQ(respond(network, 0.0f), 17.75f);
    EXPECT_FLOAT_EQ(respond(network, 1.0f), 47.75f);
}

TEST(ModelReader, LetsLaterEntriesWinAndIgnoresEntriesThatNameNothing)
{
    // Only the last "W" of each layer stands; a bare number, a name in the wrong case, a name the
    // layer does not have and the input layer's unused output convolution change nothing.
    auto network = build(readText(chainWithVariables(R"(
        {"layer_idx": -1, "data": [9], "name": "W"}, {"layer_idx": -1, "data": [1, 7], "name": "W"},
        {"layer_idx": 0, "data": [1], "name": "W_conv"}, {"layer_idx": 1, "data": [1], "name": "W"},
        12, {"layer_idx": 1, "data": [4], "name": "w"}, {"layer_idx": 1, "data": [4], "name": "gain"},
        {"layer_idx": -1, "data": [4], "name": "W_out"})")));
    EXPECT_FLOAT_EQ(respond(network, 3.0f), 3.0f);
}

TEST(ModelReader, RefusesWhatCannotBeAModelAndSaysWhy)
{
    const auto deep = juce::String::repeatedString("[", 65) + juce::String::repeatedString("]", 65);
    const struct
    {
        const char* what;
        juce::String text;
        const char* reason;
    } cases[] = {
        {"empty text", "", "is empty"},
        {"not JSON", "amp = clean", "is not JSON"},
        {"truncated", "{\"activation\": \"gated\"", "is not JSON"},
        {"an array", "[1, 2, 3]", "holds no JSON object"},
        {"deep nesting", "{\"x\": " + deep + "}", "nests deeper than 64 levels"},
        {"a huge integer", "{\"filter_width\": 12345678901234567890123}", "holds a number too long to read"},
        {"a minus sign at the end", "{\"dilations\": [1, -", "a minus sign without a number"},
        {"a minus sign before a word", "{\"filter_width\": - x}", "a minus sign without a number"},
        {"a huge exponent", "{\"level_adjust\": \"1e-12345678901\"}", "holds a number too long to read"},
        {"an unknown activation", R"({"activation": "Tanh", "dilations": [1], "residual_channels": 1})",
         "\"activation\": \"Tanh\", which is no known activation"},
        {"a negative channel count", R"({"input_channels": -1})", "has a shape the network refuses"},
        {"more inputs than channels", R"({"input_channels": 3, "residual_channels": 1, "dilations": [1],
            "filter_width": 1, "activation": "tanh"})",
         "has a shape the network refuses"},
    };
    for (const auto& c : cases)
    {
        const auto verdict = readText(c.text).check();
        EXPECT_TRUE(verdict.failed()) << c.what;
        EXPECT_TRUE(verdict.getErrorMessage().contains(c.reason))
            << c.what << ": " << verdict.getErrorMessage();
    }
}

TEST(ModelReader, AcceptsWhatTheNetworkAccepts)
{
    const auto nested = juce::String::repeatedString("[", 60) + juce::String::repeatedString("]", 60);
    const juce::String cases[] = {
        "{}",
        // With no residual layer the activation is never looked up.
        R"({"activation": "no such thing", "dilations": []})",
        "{\"notes\": " + nested + "}",
        R"({"level_adjust": 1e300, "input_channels": 0.5})",
    };
    for (const auto& text : cases)
        EXPECT_TRUE(readText(text).check().wasOk())
            << text << ": " << readText(text).check().getErrorMessage();
}

TEST(ModelReader, RefusesFilesItCannotReadOrThatAreTooLarge)
{
    const auto folder = testmodels::temporaryFolder();
    const auto empty = testmodels::writeTemporaryFile("empty.json", "");
    const auto large = folder.getChildFile("large.json");
    {
        juce::FileOutputStream out(large);
        out.writeRepeatedByte(' ', ModelReader::maxBytes);
        out.writeText("{}", false, false, nullptr);
    }
    const struct
    {
        juce::File file;
        const char* reason;
    } cases[] = {
        {folder.getChildFile("missing.json"), "cannot be read"},
        {folder, "cannot be read"},
        {empty, "is empty"},
        {large, "is larger than 16 MiB"},
    };
    for (const auto& c : cases)
    {
        const auto verdict = ModelReader(c.file).check();
        EXPECT_TRUE(verdict.failed()) << c.file.getFullPathName();
        EXPECT_EQ(verdict.getErrorMessage(), c.reason) << c.file.getFullPathName();
    }
    EXPECT_TRUE(
        ModelReader(testmodels::writeTemporaryFile("good.json", testmodels::identity())).check().wasOk());
}
