// Loads the built Korvalin.vst3 from disk through JUCE's VST3 hosting, the way a DAW does.
#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <memory>

namespace
{
const juce::File modulePath{KORVALIN_VST3_PATH};

juce::OwnedArray<juce::PluginDescription> describeModule()
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile(types, modulePath.getFullPathName());
    return types;
}

std::unique_ptr<juce::AudioPluginInstance> loadPlugin()
{
    auto types = describeModule();
    if (types.size() != 1)
        return nullptr;
    juce::VST3PluginFormat format;
    juce::String error;
    auto instance = format.createInstanceFromDescription(*types[0], 48000.0, 512, error);
    EXPECT_TRUE(error.isEmpty()) << error;
    return instance;
}

juce::AudioBuffer<float> noiseBlock(int channels, int samples)
{
    juce::AudioBuffer<float> buffer(channels, samples);
    juce::Random random(7);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            buffer.setSample(c, i, random.nextFloat() - 0.5f);
    return buffer;
}
} // namespace

TEST(Vst3Host, FindsExactlyOneEffectNamedKorvalinByTessarin)
{
    ASSERT_TRUE(modulePath.isDirectory()) << modulePath.getFullPathName();
    const auto types = describeModule();
    ASSERT_EQ(types.size(), 1);
    const auto& type = *types[0];
    EXPECT_EQ(type.name, "Korvalin");
    EXPECT_EQ(type.manufacturerName, "Tessarin");
    EXPECT_EQ(type.version, "1.0.0");
    EXPECT_TRUE(type.category.contains("Fx")) << type.category;
    EXPECT_FALSE(type.isInstrument);
    EXPECT_EQ(type.numInputChannels, 2);
    EXPECT_EQ(type.numOutputChannels, 2);
}

TEST(Vst3Host, StartsWithStereoInAndOut)
{
    auto plugin = loadPlugin();
    ASSERT_NE(plugin, nullptr);
    EXPECT_EQ(plugin->getMainBusNumInputChannels(), 2);
    EXPECT_EQ(plugin->getMainBusNumOutputChannels(), 2);
    EXPECT_FALSE(plugin->acceptsMidi());
    EXPECT_FALSE(plugin->producesMidi());
}

TEST(Vst3Host, AcceptsOnlyLayoutsWhoseInputEqualsAMonoOrStereoOutput)
{
    auto plugin = loadPlugin();
    ASSERT_NE(plugin, nullptr);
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
    };
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add(c.input);
        layout.outputBuses.add(c.output);
        EXPECT_EQ(plugin->checkBusesLayoutSupported(layout), c.accepted)
            << c.input.getDescription() << " -> " << c.output.getDescription();
    }
}

TEST(Vst3Host, ReportsNoLatencyAndNoTail)
{
    auto plugin = loadPlugin();
    ASSERT_NE(plugin, nullptr);
    plugin->prepareToPlay(48000.0, 512);
    EXPECT_EQ(plugin->getLatencySamples(), 0);
    EXPECT_EQ(plugin->getTailLengthSeconds(), 0.0);
    plugin->releaseResources();
}

TEST(Vst3Host, IsSilentOnBothOutputsBeforeAnyModelIsLoaded)
{
    auto plugin = loadPlugin();
    ASSERT_NE(plugin, nullptr);
    plugin->prepareToPlay(48000.0, 512);
    juce::MidiBuffer midi;
    for (int block = 0; block < 4; ++block)
    {
        auto buffer = noiseBlock(2, 512);
        plugin->processBlock(buffer, midi);
        EXPECT_EQ(buffer.getMagnitude(0, 0, 512), 0.0f);
        EXPECT_EQ(buffer.getMagnitude(1, 0, 512), 0.0f);
    }
    plugin->releaseResources();
}

TEST(Vst3Host, OpensTheAmpPanelAndThenPlaysTheCleanModel)
{
    auto plugin = loadPlugin();
    ASSERT_NE(plugin, nullptr);
    plugin->prepareToPlay(48000.0, 512);
    juce::MidiBuffer midi;
    auto before = noiseBlock(2, 512);
    plugin->processBlock(before, midi);
    EXPECT_EQ(before.getMagnitude(0, 0, 512), 0.0f);

    {
        std::unique_ptr<juce::AudioProcessorEditor> editor(plugin->createEditorIfNeeded());
        ASSERT_NE(editor, nullptr);
        juce::MessageManager::getInstance()->runDispatchLoopUntil(200);
        EXPECT_EQ(editor->getWidth(), 1085);
        EXPECT_EQ(editor->getHeight(), 660);
    }

    for (int block = 0; block < 8; ++block)
    {
        auto after = noiseBlock(2, 512);
        plugin->processBlock(after, midi);
        // The clean model's loudspeaker passes little of white noise's treble, but far from nothing.
        EXPECT_GT(after.getMagnitude(0, 0, 512), 0.001f) << "block " << block;
        for (int i = 0; i < 512; ++i)
            ASSERT_EQ(after.getSample(0, i), after.getSample(1, i)) << "block " << block << ", sample " << i;
    }
    plugin->releaseResources();
}
