// Reading a captured amp's network (.nam): what a valid file gives, and that the keys decide, not the name.
#include "model/ModelReader.h"
#include "support/TestModels.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
// Two layer arrays shaped as the format's trainer shapes them ("A1": the second takes the first's channels
// and sums its head), small: 3 channels with a head of 2, then 2 channels with a head of 1 and a bias.
std::vector<LayerArrayConfig> smallA1Arrays()
{
    return {{1, 1, 2, 3, 3, {1, 2}, "Tanh", false, false}, {3, 1, 1, 2, 3, {1, 2}, "Tanh", false, true}};
}

// What the arrays need: per array the rechannel (input_size x channels), per layer the dilated convolution
// with its bias (kernel_size x channels x channels + channels), the input mixin (channels) and the 1x1 with
// its bias (channels x channels + channels), the head rechannel (channels x head_size, + head_size with a
// bias); then head_scale. 3 + 2 * 45 + 6 and 6 + 2 * 22 + 3, and 1.
constexpr int weightsNeeded = 99 + 53 + 1;

// Weight k is (k + 1) / 64, exact in float and in decimal; the last, head_scale, is 0.5 (the config says
// 0.02, which the format's library does not play).
juce::String smallA1Capture(const juce::String& rateAndMetadata)
{
    juce::StringArray weights;
    for (int k = 0; k + 1 < weightsNeeded; ++k)
        weights.add(k == 7 ? "\"0.125\"" : juce::String((k + 1) / 64.0, 6));
    weights.add("0.5");
    return R"({"version": "0.5.4", "architecture": "WaveNet", "config": {"layers": [
        {"input_size": 1, "condition_size": 1, "head_size": 2, "channels": 3, "kernel_size": 3,
         "dilations": [1, 2], "activation": "Tanh", "gated": false, "head_bias": false},
        {"input_size": 3, "condition_size": 1, "head_size": 1, "channels": 2, "kernel_size": "3",
         "dilations": [1, 2.0], "activation": "Tanh", "gated": false, "head_bias": true, "comment": "ignored"}],
        "head": null, "head_scale": 0.02}, "weights": [)" +
           weights.joinIntoString(", ") + "]" + rateAndMetadata + "}";
}

void expectSameArrays(const std::vector<LayerArrayConfig>& read,
                      const std::vector<LayerArrayConfig>& expected)
{
    ASSERT_EQ(read.size(), expected.size());
    for (std::size_t a = 0; a < read.size(); ++a)
    {
        EXPECT_EQ(read[a].inputSize, expected[a].inputSize) << a;
        EXPECT_EQ(read[a].conditionSize, expected[a].conditionSize) << a;
        EXPECT_EQ(read[a].headSize, expected[a].headSize) << a;
        EXPECT_EQ(read[a].channels, expected[a].channels) << a;
        EXPECT_EQ(read[a].kernelSize, expected[a].kernelSize) << a;
        EXPECT_EQ(read[a].dilations, expected[a].dilations) << a;
        EXPECT_EQ(read[a].activation, expected[a].activation) << a;
        EXPECT_EQ(read[a].gated, expected[a].gated) << a;
        EXPECT_EQ(read[a].headBias, expected[a].headBias) << a;
    }
}
} // namespace

TEST(CaptureReading, ReadsTheLayerArraysWeightsHeadScaleAndRateOfAnA1ShapedCapture)
{
    const ModelReader reader{
        juce::var(smallA1Capture(R"(, "sample_rate": 44100, "metadata": {"loudness": -18.5})"))};
    ASSERT_TRUE(reader.check().wasOk()) << reader.check().getErrorMessage();
    ASSERT_TRUE(reader.isCapture());
    expectSameArrays(reader.layerArrays, smallA1Arrays());
    ASSERT_EQ(reader.captureWeights.size(), static_cast<std::size_t>(weightsNeeded));
    for (int k = 0; k + 1 < weightsNeeded; ++k)
        ASSERT_EQ(reader.captureWeights[static_cast<std::size_t>(k)], static_cast<float>((k + 1) / 64.0))
            << k;
    EXPECT_EQ(reader.captureWeights.back(), 0.5f);
    EXPECT_EQ(reader.headScale, 0.5f);
    EXPECT_EQ(reader.sampleRate, 44100.0);
    ASSERT_TRUE(reader.loudness.has_value());
    EXPECT_EQ(*reader.loudness, -18.5);
    // None of our own format's fields.
    EXPECT_EQ(reader.outputChannels, 0);
    EXPECT_TRUE(reader.dilations.empty());
}

TEST(CaptureReading, ReadsACaptureThatStatesNoRateAsMadeAt48kHzAndOurOwnFormatAt44100)
{
    const ModelReader capture{juce::var(smallA1Capture(""))};
    ASSERT_TRUE(capture.check().wasOk()) << capture.check().getErrorMessage();
    EXPECT_EQ(capture.sampleRate, 48000.0);
    EXPECT_FALSE(capture.loudness.has_value());

    const ModelReader own{juce::var(testmodels::identity())};
    ASSERT_TRUE(own.check().wasOk());
    EXPECT_FALSE(own.isCapture());
    EXPECT_EQ(own.sampleRate, 44100.0);
    EXPECT_TRUE(own.layerArrays.empty());
}

TEST(CaptureReading, TellsTheFormatByTheKeysWhateverTheFileIsCalled)
{
    const auto text = smallA1Capture("");
    for (const char* name : {"amp.nam", "amp.json", "amp"})
    {
        const ModelReader reader(testmodels::writeTemporaryFile(name, text));
        EXPECT_TRUE(reader.isCapture()) << name;
        EXPECT_TRUE(reader.check().wasOk()) << name << ": " << reader.check().getErrorMessage();
    }
    const ModelReader own(testmodels::writeTemporaryFile("tone.nam", testmodels::identity()));
    EXPECT_FALSE(own.isCapture());
    EXPECT_TRUE(own.check().wasOk()) << own.check().getErrorMessage();
}
