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

#include <array>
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

// A mono signal on both inputs of a prepared instance, in blocks of 512, with `between` run before each
// block; both outputs.
template <typename Between>
std::array<std::vector<float>, 2> play(juce::AudioPluginInstance& plugin, const std::vector<float>& signal,
                                       Between&& between)
{
    constexpr int blockSize = 512;
    plugin.prepareToPlay(48000.0, blockSize);
    std::array<std::vector<float>, 2> outputs{signal, signal};
    juce::MidiBuffer midi;
    for (int start = 0; start + blockSize <= static_cast<int>(signal.size()); start += blockSize)
    {
        between(start / blockSize);
        float* channels[] = {outputs[0].data() + start, outputs[1].data() + start};
        juce::AudioBuffer<float> block(channels, 2, blockSize);
        plugin.processBlock(block, midi);
    }
    plugin.releaseResources();
    return outputs;
}

std::array<std::vector<float>, 2> play(juce::AudioPluginInstance& plugin, const std::vector<float>& signal)
{
    return play(plugin, signal, [](int) {});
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

TEST(Vst3Host, PlaysTheCleanModelFromTheFirstBlockAndOpeningThePanelMidStreamChangesNothing)
{
    auto never = loadPlugin(), opened = loadPlugin();
    ASSERT_NE(never, nullptr);
    ASSERT_NE(opened, nullptr);
    const auto guitar = guitarLike(16 * 512, 48000.0);
    const auto expected = play(*never, guitar);
    float peak = 0.0f;
    for (const float sample : expected[0])
        peak = std::max(peak, std::abs(sample));
    EXPECT_GT(peak, 0.01f);
    EXPECT_EQ(expected[0], expected[1]);

    std::unique_ptr<juce::AudioProcessorEditor> editor;
    const auto heard = play(*opened, guitar,
                            [&](int block)
                            {
                                if (block == 3)
                                    editor.reset(opened->createEditorIfNeeded());
                                else if (block == 9)
                                    editor.reset();
                                juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
                            });
    EXPECT_EQ(heard, expected);
}

TEST(Vst3Host, AnInstanceRestoredFromASavedStatePlaysTheSameAmpNeverShownAndWithTheFileGone)
{
    // The state of the lead channel at gain 14 dB and master -6 dB with a capture, as the plug-in saves it.
    const auto folder = juce::File::createTempFile("korvalin-state");
    folder.createDirectory();
    const auto capture = folder.getChildFile("my amp.nam"), saved = folder.getChildFile("amp.state");
    ASSERT_TRUE(juce::File(KORVALIN_FIXTURES_DIR).getChildFile("nam/standard.nam").copyFileTo(capture));
    juce::ChildProcess render;
    ASSERT_TRUE(render.start(juce::StringArray{KORVALIN_RENDER_PATH, "--save-state", saved.getFullPathName(),
                                               "--channel", "lead", "--lead-gain", "14", "--master", "-6",
                                               "--model", capture.getFullPathName()}));
    const auto messages = render.readAllProcessOutput();
    ASSERT_EQ(render.getExitCode(), 0u) << messages;
    juce::MemoryBlock block, state;
    ASSERT_TRUE(saved.loadFileAsData(block));
    // As a VST3 host keeps it: the component's state inside JUCE's hosting envelope.
    juce::XmlElement envelope("VST3PluginState");
    envelope.createNewChildElement("IComponent")->addTextElement(block.toBase64Encoding());
    juce::AudioProcessor::copyXmlToBinary(envelope, state);

    const auto guitar = guitarLike(24 * 512, 48000.0);
    auto first = loadPlugin();
    ASSERT_NE(first, nullptr);
    first->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    const auto expected = play(*first, guitar);
    juce::MemoryBlock again;
    first->getStateInformation(again);

    auto second = loadPlugin();
    ASSERT_NE(second, nullptr);
    second->setStateInformation(again.getData(), static_cast<int>(again.getSize()));
    EXPECT_EQ(play(*second, guitar), expected);

    capture.deleteFile();
    auto third = loadPlugin();
    ASSERT_NE(third, nullptr);
    third->setStateInformation(again.getData(), static_cast<int>(again.getSize()));
    EXPECT_EQ(play(*third, guitar), expected) << "the capture plays from the saved state";

    // Not the built-in lead at the defaults: the state carried the capture and the knobs.
    auto plain = loadPlugin();
    ASSERT_NE(plain, nullptr);
    EXPECT_NE(play(*plain, guitar), expected);
    folder.deleteRecursively();
}
