#include "processor/RoziVudIrAudioProcessor.h"

#include <gtest/gtest.h>

namespace
{
juce::AudioBuffer<float> noise(int channels, int samples, juce::int64 seed)
{
    juce::AudioBuffer<float> buffer(channels, samples);
    juce::Random random(seed);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            buffer.setSample(c, i, random.nextFloat() - 0.5f);
    return buffer;
}

bool sameChannel(const juce::AudioBuffer<float>& a, int channelA, const juce::AudioBuffer<float>& b,
                 int channelB)
{
    for (int i = 0; i < a.getNumSamples(); ++i)
        if (a.getSample(channelA, i) != b.getSample(channelB, i))
            return false;
    return true;
}

juce::AudioProcessor::BusesLayout layout(const juce::AudioChannelSet& in, const juce::AudioChannelSet& out)
{
    juce::AudioProcessor::BusesLayout result;
    result.inputBuses.add(in);
    result.outputBuses.add(out);
    return result;
}
} // namespace

TEST(Processor, ConvertsDecibelsToLinearFactors)
{
    EXPECT_FLOAT_EQ(RoziVudIrAudioProcessor::decibelToLinear(0.0f), 1.0f);
    EXPECT_FLOAT_EQ(RoziVudIrAudioProcessor::decibelToLinear(20.0f), 10.0f);
    EXPECT_NEAR(RoziVudIrAudioProcessor::decibelToLinear(-12.0f), 0.25119f, 1e-5f);
}

TEST(Processor, KeepsUnityFactorsUntilEachSetterRuns)
{
    RoziVudIrAudioProcessor processor;
    EXPECT_EQ(processor.cleanGainDb, 10.0f);
    EXPECT_EQ(processor.masterDb, -12.0f);
    EXPECT_EQ(processor.cleanGainLinear.load(), 1.0f);
    EXPECT_EQ(processor.leadGainLinear.load(), 1.0f);
    EXPECT_EQ(processor.masterLinear.load(), 1.0f);

    processor.setCleanGain(processor.cleanGainDb);
    EXPECT_NEAR(processor.cleanGainLinear.load(), 3.1623f, 1e-4f);
    EXPECT_EQ(processor.leadGainLinear.load(), 1.0f);
    EXPECT_EQ(processor.masterLinear.load(), 1.0f);

    processor.setLeadGain(4.0f);
    processor.setMaster(-6.0f);
    EXPECT_EQ(processor.leadGainDb, 4.0f);
    EXPECT_NEAR(processor.leadGainLinear.load(), 1.5849f, 1e-4f);
    EXPECT_EQ(processor.masterDb, -6.0f);
    EXPECT_NEAR(processor.masterLinear.load(), 0.50119f, 1e-5f);
}

TEST(Processor, AcceptsOnlyLayoutsWhoseInputEqualsAMonoOrStereoOutput)
{
    const RoziVudIrAudioProcessor processor;
    using Set = juce::AudioChannelSet;
    const struct
    {
        Set input, output;
        bool accepted;
    } cases[] = {
        {Set::mono(), Set::mono(), true},
        {Set::stereo(), Set::stereo(), true},
        {Set::mono(), Set::stereo(), false},
        {Set::stereo(), Set::mono(), false},
        {Set::create5point1(), Set::create5point1(), false},
        {Set::createLCR(), Set::createLCR(), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(processor.checkBusesLayoutSupported(layout(c.input, c.output)), c.accepted)
            << c.input.getDescription() << " -> " << c.output.getDescription();
}

TEST(Processor, PassesTheLeftInputToBothOutputsWhileOff)
{
    RoziVudIrAudioProcessor processor;
    processor.prepareToPlay(48000.0, 256);
    processor.ampState = 0;
    const auto input = noise(2, 256, 3);
    auto buffer = input;
    juce::MidiBuffer midi;
    processor.processBlock(buffer, midi);
    EXPECT_TRUE(sameChannel(buffer, 0, input, 0));
    EXPECT_TRUE(sameChannel(buffer, 1, input, 0));
}

TEST(Processor, ProcessesAMonoLayoutWithoutCopying)
{
    RoziVudIrAudioProcessor processor;
    ASSERT_TRUE(
        processor.setBusesLayout(layout(juce::AudioChannelSet::mono(), juce::AudioChannelSet::mono())));
    processor.prepareToPlay(48000.0, 256);
    processor.ampState = 0;
    const auto input = noise(1, 256, 4);
    auto buffer = input;
    juce::MidiBuffer midi;
    processor.processBlock(buffer, midi);
    EXPECT_TRUE(sameChannel(buffer, 0, input, 0));
}

TEST(Processor, SavesNoStateAndIgnoresStateItIsGiven)
{
    RoziVudIrAudioProcessor processor;
    juce::MemoryBlock state;
    processor.getStateInformation(state);
    EXPECT_EQ(state.getSize(), 0u);

    const char junk[] = "level=3;gain=99";
    processor.setStateInformation(junk, sizeof(junk));
    EXPECT_EQ(processor.cleanGainDb, 10.0f);
    EXPECT_EQ(processor.ampState.load(), 1);
    EXPECT_EQ(processor.getNumPrograms(), 1);
    EXPECT_EQ(processor.getProgramName(0), "");
}
