#include "processor/RoziVudIrAudioProcessor.h"
#include "support/TestModels.h"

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

// A processor running a model file, prepared for blocks of preparedSize samples.
struct Amp
{
    RoziVudIrAudioProcessor processor;
    juce::MidiBuffer midi;

    explicit Amp(const juce::String& model, int preparedSize = 256)
    {
        processor.prepareToPlay(48000.0, preparedSize);
        const auto loaded = processor.loadToneFile(testmodels::writeTemporaryFile("chain.json", model));
        EXPECT_TRUE(loaded.wasOk()) << loaded.getErrorMessage();
    }

    juce::AudioBuffer<float> play(const juce::AudioBuffer<float>& input)
    {
        auto buffer = input;
        processor.processBlock(buffer, midi);
        return buffer;
    }
};

// How far the output strays from the input times a factor, relative to the input's peak.
float strayFromScaledInput(const juce::AudioBuffer<float>& output, int channel,
                           const juce::AudioBuffer<float>& input, float factor)
{
    float worst = 0.0f;
    for (int i = 0; i < input.getNumSamples(); ++i)
        worst = std::max(worst, std::abs(output.getSample(channel, i) - factor * input.getSample(0, i)));
    return worst / (std::abs(factor) * input.getMagnitude(0, 0, input.getNumSamples()));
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

TEST(SignalChain, IsSilentUntilAModelIsLoaded)
{
    RoziVudIrAudioProcessor processor;
    processor.prepareToPlay(48000.0, 256);
    auto buffer = noise(2, 256, 5);
    juce::MidiBuffer midi;
    processor.processBlock(buffer, midi);
    EXPECT_EQ(buffer.getMagnitude(0, 256), 0.0f);
}

TEST(SignalChain, SendsChannelZerosProcessedSignalToBothOutputs)
{
    Amp amp(testmodels::identity("10"));
    amp.processor.setCleanGain(6.0f);
    amp.processor.setMaster(-6.0f);
    const auto input = noise(2, 256, 6);
    const auto output = amp.play(input);
    EXPECT_TRUE(sameChannel(output, 0, output, 1));
    // Flat tone stack, x1.9953 gain, y = x network, x0.50119 master, x10 level.
    EXPECT_LT(strayFromScaledInput(output, 0, input, 1.9953f * 0.50119f * 10.0f), 1e-4f);
}

TEST(SignalChain, AppliesTheLevelAdjustmentAsAPlainFactorUnlessItIsZero)
{
    const struct
    {
        const char* level;
        float factor;
    } cases[] = {{"0", 1.0f}, {"10", 10.0f}, {"-1", -1.0f}, {"0.5", 0.5f}};
    for (const auto& c : cases)
    {
        Amp amp(testmodels::identity(c.level));
        const auto input = noise(1, 256, 7);
        EXPECT_LT(strayFromScaledInput(amp.play(noise(2, 256, 7)), 0, input, c.factor), 1e-5f) << c.level;
    }
    Amp notANumber(testmodels::identity("\"nan\""));
    EXPECT_TRUE(std::isnan(notANumber.play(noise(2, 256, 7)).getSample(0, 10)));
}

TEST(SignalChain, AppliesOnlyTheActiveChannelsGain)
{
    Amp amp(testmodels::identity());
    amp.processor.setCleanGain(20.0f);
    amp.processor.setLeadGain(0.0f);
    const auto input = noise(2, 256, 8);
    amp.processor.ampChannel = 0;
    EXPECT_LT(strayFromScaledInput(amp.play(input), 0, input, 1.0f), 1e-5f);
    amp.processor.ampChannel = 1;
    EXPECT_LT(strayFromScaledInput(amp.play(input), 0, input, 10.0f), 1e-5f);
}

TEST(SignalChain, ProcessesABlockLongerThanPreparedInFull)
{
    Amp amp(testmodels::linearChain(2.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f), 64);
    const auto input = noise(2, 1000, 9);
    EXPECT_LT(strayFromScaledInput(amp.play(input), 0, input, 2.0f), 1e-5f);
}

TEST(SignalChain, SilencesAModelThatNeedsMoreChannelsThanTheBufferHas)
{
    Amp amp(R"({"input_channels": 1, "output_channels": 2, "residual_channels": 2, "filter_width": 1,
                "dilations": [1], "activation": "linear",
                "variables": [{"layer_idx": 1, "name": "b", "data": [0.5, 0.5]}]})");
    ASSERT_TRUE(
        amp.processor.setBusesLayout(layout(juce::AudioChannelSet::mono(), juce::AudioChannelSet::mono())));
    EXPECT_EQ(amp.play(noise(1, 256, 10)).getMagnitude(0, 0, 256), 0.0f);
    ASSERT_TRUE(amp.processor.setBusesLayout(
        layout(juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo())));
    EXPECT_EQ(amp.play(noise(2, 256, 10)).getSample(0, 0), 0.5f);
}
