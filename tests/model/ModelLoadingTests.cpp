#include "processor/RoziVudIrAudioProcessor.h"
#include "support/TestModels.h"

#include <gtest/gtest.h>

namespace
{
constexpr int blockSize = 256;

juce::AudioBuffer<float> guitarLikeBlock(int block)
{
    juce::AudioBuffer<float> buffer(2, blockSize);
    for (int i = 0; i < blockSize; ++i)
    {
        const double t = (block * blockSize + i) / 48000.0;
        const auto value = static_cast<float>(
            0.3 * std::exp(-3.0 * t) *
            (std::sin(2 * 3.14159265 * 110 * t) + 0.5 * std::sin(2 * 3.14159265 * 220 * t)));
        buffer.setSample(0, i, value);
        buffer.setSample(1, i, value);
    }
    return buffer;
}

struct Amp
{
    RoziVudIrAudioProcessor processor;
    juce::MidiBuffer midi;
    int block = 0;

    Amp() { processor.prepareToPlay(48000.0, blockSize); }

    juce::AudioBuffer<float> play()
    {
        auto buffer = guitarLikeBlock(block++);
        processor.processBlock(buffer, midi);
        return buffer;
    }
};

bool sameAudio(const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    for (int i = 0; i < a.getNumSamples(); ++i)
        if (a.getSample(0, i) != b.getSample(0, i))
            return false;
    return true;
}
} // namespace

TEST(ModelLoading, LoadsTheBuiltInModelOfTheSelectedChannel)
{
    Amp amp;
    amp.processor.ampChannel = 0;
    ASSERT_TRUE(amp.processor.loadBuiltInModel().wasOk());
    EXPECT_EQ(amp.processor.network.levelAdjust, 0.0f);
    amp.processor.ampChannel = 1;
    ASSERT_TRUE(amp.processor.loadBuiltInModel().wasOk());
    EXPECT_EQ(amp.processor.network.levelAdjust, 10.0f);
    EXPECT_GT(amp.play().getMagnitude(0, 0, blockSize), 0.0f);
    EXPECT_FALSE(amp.processor.isSuspended());
}

TEST(ModelLoading, RefusedFileLeavesTheRunningModelPlayingAsBefore)
{
    const juce::String refused[] = {
        "",
        "this is not JSON",
        "[\"an\", \"array\"]",
        R"({"activation": "Gated", "dilations": [1, 2], "residual_channels": 4, "filter_width": 3})",
        R"({"input_channels": 2, "output_channels": 1, "residual_channels": 1, "filter_width": 1,
            "activation": "linear", "dilations": [1]})",
    };
    for (const auto& text : refused)
    {
        Amp amp, reference;
        ASSERT_TRUE(amp.processor.loadBuiltInModel().wasOk());
        ASSERT_TRUE(reference.processor.loadBuiltInModel().wasOk());
        amp.play();
        reference.play();

        const auto file = testmodels::writeTemporaryFile("refused.json", text);
        const auto verdict = amp.processor.loadToneFile(file);
        EXPECT_TRUE(verdict.failed()) << text;
        EXPECT_FALSE(verdict.getErrorMessage().isEmpty());
        EXPECT_FALSE(amp.processor.isSuspended()) << text;
        // The network was not rebuilt: its memories carry on, so the stream continues unbroken.
        for (int block = 0; block < 3; ++block)
            EXPECT_TRUE(sameAudio(amp.play(), reference.play())) << text;
    }
}

TEST(ModelLoading, GoodFileReplacesTheModelEntirely)
{
    Amp amp;
    ASSERT_TRUE(amp.processor.loadBuiltInModel().wasOk());
    amp.play();
    const auto file =
        testmodels::writeTemporaryFile("double.json", testmodels::linearChain(2, 0, 1, 0, 1, 0));
    ASSERT_TRUE(amp.processor.loadToneFile(file).wasOk());
    EXPECT_EQ(amp.processor.network.levelAdjust, 0.0f);
    // Flat equaliser, unity gains before the setters run: the file's y = 2x is all that is left.
    const auto input = guitarLikeBlock(amp.block);
    const auto output = amp.play();
    for (int i = 0; i < blockSize; ++i)
        ASSERT_NEAR(output.getSample(0, i), 2.0f * input.getSample(0, i), 1e-6f) << i;
}
