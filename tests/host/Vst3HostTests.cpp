// Loads the built Korvalin.vst3 from disk through JUCE's VST3 hosting, the way a DAW does, and makes the
// calls of hosts that use the VST3 interfaces their own way directly.
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE("-Wshadow")
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/vstspeaker.h>
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

#include <memory>
#include <vector>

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

// A plucked note's decaying partials, as a guitar track would hold them.
std::vector<float> guitarLike(int length, double rate)
{
    std::vector<float> samples(static_cast<size_t>(length));
    for (int i = 0; i < length; ++i)
    {
        const double t = i / rate;
        samples[static_cast<size_t>(i)] =
            static_cast<float>(0.4 * std::exp(-2.0 * t) *
                               (std::sin(6.283185307 * 110.0 * t) + 0.3 * std::sin(6.283185307 * 330.0 * t)));
    }
    return samples;
}

// What korvalin-render makes of a mono file at the panel's defaults.
std::vector<float> renderedOffline(const std::vector<float>& input, double rate)
{
    const auto folder = juce::File::createTempFile("korvalin-host");
    folder.createDirectory();
    const auto in = folder.getChildFile("in.wav"), out = folder.getChildFile("out.wav");
    juce::WavAudioFormat wav;
    {
        std::unique_ptr<juce::AudioFormatWriter> writer(
            wav.createWriterFor(new juce::FileOutputStream(in), rate, 1, 32, {}, 0));
        const float* channels[] = {input.data()};
        EXPECT_TRUE(writer->writeFromFloatArrays(channels, 1, static_cast<int>(input.size())));
    }
    juce::ChildProcess render;
    EXPECT_TRUE(render.start(
        juce::StringArray{KORVALIN_RENDER_PATH, in.getFullPathName(), out.getFullPathName(), "--float"}));
    const auto messages = render.readAllProcessOutput();
    EXPECT_EQ(render.getExitCode(), 0u) << messages;

    std::vector<float> result(input.size());
    std::unique_ptr<juce::AudioFormatReader> reader(
        wav.createReaderFor(new juce::FileInputStream(out), true));
    if (reader != nullptr && reader->lengthInSamples == static_cast<juce::int64>(input.size()))
    {
        float* channels[] = {result.data()};
        reader->read(channels, 1, 0, static_cast<int>(result.size()));
    }
    else
        ADD_FAILURE() << "korvalin-render wrote no file of the input's length";
    folder.deleteRecursively();
    return result;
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
    EXPECT_EQ(type.version, KORVALIN_VERSION);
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

TEST(Vst3Host, OffersOnlyStereoInAndOut)
{
    auto plugin = loadPlugin();
    ASSERT_NE(plugin, nullptr);
    using Set = juce::AudioChannelSet;
    const struct
    {
        Set input, output;
        bool accepted;
    } cases[] = {
        {Set::mono(), Set::mono(), false},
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

TEST(Vst3Host, AMonoTrackOfAHostThatAsksForMonoOutAndSendsTwoChannelsPlaysWhatKorvalinRenderPlays)
{
    // Ardour's calls on a mono track with strict I/O, in its order: a stereo setup, the view created
    // (which loads the model), then, deactivated, a request for stereo in and mono out, whose answer it
    // does not heed: every process() brings two input and two output channels.
    using namespace Steinberg;
    using namespace Steinberg::Vst;
    constexpr double rate = 44100.0;
    constexpr int blockSize = 512, blocks = 86;
    auto plugin = loadPlugin();
    ASSERT_NE(plugin, nullptr);
    plugin->prepareToPlay(rate, blockSize);
    std::unique_ptr<juce::AudioProcessorEditor> editor(plugin->createEditorIfNeeded());
    ASSERT_NE(editor, nullptr);
    juce::MessageManager::getInstance()->runDispatchLoopUntil(50);

    struct : juce::ExtensionsVisitor
    {
        IComponent* component = nullptr;
        void visitVST3Client(const VST3Client& client) override { component = client.getIComponentPtr(); }
    } visitor;
    plugin->getExtensions(visitor);
    auto* component = visitor.component;
    ASSERT_NE(component, nullptr);
    FUnknownPtr<IAudioProcessor> processor(component);
    ASSERT_TRUE(processor);
    processor->setProcessing(false);
    component->setActive(false);
    SpeakerArrangement stereoIn = SpeakerArr::kStereo, monoOut = SpeakerArr::kMono;
    processor->setBusArrangements(&stereoIn, 1, &monoOut, 1);
    component->activateBus(kAudio, kInput, 0, true);
    component->activateBus(kAudio, kOutput, 0, true);
    component->setActive(true);
    processor->setProcessing(true);

    const auto guitar = guitarLike(blocks * blockSize, rate);
    std::vector<float> left(guitar.size()), right(guitar.size());
    std::vector<float> inLeft(blockSize), inRight(blockSize);
    for (int block = 0; block < blocks; ++block)
    {
        const auto offset = static_cast<size_t>(block * blockSize);
        std::copy_n(guitar.begin() + static_cast<std::ptrdiff_t>(offset), blockSize, inLeft.begin());
        inRight = inLeft; // the track's one channel on both inputs
        float* inputChannels[] = {inLeft.data(), inRight.data()};
        float* outputChannels[] = {left.data() + offset, right.data() + offset};
        AudioBusBuffers input, output;
        input.numChannels = 2;
        input.channelBuffers32 = inputChannels;
        output.numChannels = 2;
        output.channelBuffers32 = outputChannels;
        ProcessData data;
        data.processMode = kRealtime;
        data.symbolicSampleSize = kSample32;
        data.numSamples = blockSize;
        data.numInputs = 1;
        data.numOutputs = 1;
        data.inputs = &input;
        data.outputs = &output;
        ASSERT_EQ(processor->process(data), kResultTrue) << "block " << block;
    }
    processor->setProcessing(false);
    component->setActive(false);
    editor.reset();

    const auto expected = renderedOffline(guitar, rate);
    float peak = 0.0f, worstLeft = 0.0f, worstRight = 0.0f;
    for (size_t i = 0; i < expected.size(); ++i)
    {
        peak = std::max(peak, std::abs(expected[i]));
        worstLeft = std::max(worstLeft, std::abs(left[i] - expected[i]));
        worstRight = std::max(worstRight, std::abs(right[i] - expected[i]));
    }
    EXPECT_GT(peak, 0.01f);
    // The same processor, the same kernels, the same block-independent network: equal but for rounding
    // in the file.
    EXPECT_LE(worstLeft, 1e-6f * peak);
    EXPECT_LE(worstRight, 1e-6f * peak);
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
