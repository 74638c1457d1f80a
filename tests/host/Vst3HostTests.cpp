// Loads the built Korvalin.vst3 from disk through JUCE's VST3 hosting, the way a DAW does, and makes the
// calls of hosts that use the VST3 interfaces their own way directly.
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include "support/OfflineRender.h"

// The SDK's headers set off the shadowing warning, so it is switched off around them and stays on
// for the tests' own code.
JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE("-Wshadow")
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/vstspeaker.h>
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <vector>

namespace
{
const juce::File modulePath{KORVALIN_VST3_PATH};

// Asks the module itself what it contains. The array owns the descriptions, so one taken from it
// is valid no longer than the array.
juce::OwnedArray<juce::PluginDescription> describeModule()
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile(types, modulePath.getFullPathName());
    return types;
}

// A fresh instance for each call, created for 48 kHz and blocks of 512; tests that need another
// rate prepare it again. Null when the module does not hold exactly one type or cannot be
// instantiated, so callers check it before use.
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

// The state korvalin-render saves for these options, inside JUCE's hosting envelope as a VST3 host keeps the
// component's state; empty when the render fails.
juce::MemoryBlock savedState(const juce::File& folder, const juce::StringArray& options)
{
    const auto saved = folder.getChildFile("options.state");
    juce::ChildProcess render;
    juce::StringArray command{KORVALIN_RENDER_PATH, "--save-state", saved.getFullPathName()};
    command.addArray(options);
    juce::MemoryBlock block, state;
    // Reading the output to its end waits for the program to finish and keeps a full pipe from
    // blocking it. The exit code is asked for after that, which the comma operator guarantees.
    if (!render.start(command) || (render.readAllProcessOutput(), render.getExitCode() != 0) ||
        !saved.loadFileAsData(block))
        return state;
    juce::XmlElement envelope("VST3PluginState");
    // toBase64Encoding writes JUCE's own form, with the byte count in front, and JUCE's hosting
    // decodes the same form. Standard Base64 would not be understood here.
    envelope.createNewChildElement("IComponent")->addTextElement(block.toBase64Encoding());
    juce::AudioProcessor::copyXmlToBinary(envelope, state);
    return state;
}

// A mono signal on both inputs of a prepared instance, in blocks of 512, with `between` run before each
// block; both outputs.
template <typename Between>
std::array<std::vector<float>, 2> play(juce::AudioPluginInstance& plugin, const std::vector<float>& signal,
                                       Between&& between, double rate = 48000.0)
{
    constexpr int blockSize = 512;
    plugin.prepareToPlay(rate, blockSize);
    // Both outputs start as copies of the input and are processed in place, block by block.
    // Samples after the last whole block are not played and would come back as the dry input, so
    // the tests pass lengths that are multiples of 512.
    std::array<std::vector<float>, 2> outputs{signal, signal};
    juce::MidiBuffer midi;
    for (int start = 0; start + blockSize <= static_cast<int>(signal.size()); start += blockSize)
    {
        // Runs on the calling thread with the block's index, so whatever it does is finished
        // before that block is processed.
        between(start / blockSize);
        float* channels[] = {outputs[0].data() + start, outputs[1].data() + start};
        // This buffer refers to the output vectors and owns no samples, so the plug-in writes
        // straight into them.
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
    // The VST3 is a bundle, a folder on disk. Checking it first tells a missing build, with its
    // path, from a module that describes itself wrongly.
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
        // Only asks whether the layout would do and does not change the instance, so the cases do
        // not affect each other.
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
    // 86 blocks of 512 are 44032 frames, about one second at 44.1 kHz.
    constexpr int blockSize = 512, blocks = 86;
    auto plugin = loadPlugin();
    ASSERT_NE(plugin, nullptr);
    plugin->prepareToPlay(rate, blockSize);
    std::unique_ptr<juce::AudioProcessorEditor> editor(plugin->createEditorIfNeeded());
    ASSERT_NE(editor, nullptr);
    // Lets messages queued while the view was created be handled before the instance is
    // deactivated.
    juce::MessageManager::getInstance()->runDispatchLoopUntil(50);

    // getExtensions calls the visitor back with the kind of plug-in it hosts. The pointer stays
    // null for anything but a VST3, and it is borrowed: the instance must outlive its use.
    struct : juce::ExtensionsVisitor
    {
        IComponent* component = nullptr;
        void visitVST3Client(const VST3Client& client) override { component = client.getIComponentPtr(); }
    } visitor;
    plugin->getExtensions(visitor);
    auto* component = visitor.component;
    ASSERT_NE(component, nullptr);
    // Queries the component for its audio interface and holds a reference to it; it is null if the
    // component does not offer one.
    FUnknownPtr<IAudioProcessor> processor(component);
    ASSERT_TRUE(processor);
    // VST3 lets the bus arrangement change while the component is inactive, and processing has to
    // stop before that. Starting again goes the other way round: buses, active, processing.
    processor->setProcessing(false);
    component->setActive(false);
    SpeakerArrangement stereoIn = SpeakerArr::kStereo, monoOut = SpeakerArr::kMono;
    // The answer is dropped on purpose, as the host described above does. The blocks below bring
    // two channels each way whatever it was.
    processor->setBusArrangements(&stereoIn, 1, &monoOut, 1);
    component->activateBus(kAudio, kInput, 0, true);
    component->activateBus(kAudio, kOutput, 0, true);
    component->setActive(true);
    processor->setProcessing(true);

    const auto guitar = offline::guitarLike(blocks * blockSize, rate);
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
        // Its constructor clears the fields not set here, so the call carries no events, parameter
        // changes or transport context.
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
    // An editor must be gone before the processor that made it. Declared after the plug-in, it is
    // also destroyed first when an assertion leaves the test early.
    editor.reset();

    const auto expected = offline::rendered(KORVALIN_RENDER_PATH, guitar, rate);
    float peak = 0.0f, worstLeft = 0.0f, worstRight = 0.0f;
    // The difference is measured on each side by itself, so a silent or differing right channel
    // cannot hide behind a good left one.
    for (size_t i = 0; i < expected.size(); ++i)
    {
        peak = std::max(peak, std::abs(expected[i]));
        worstLeft = std::max(worstLeft, std::abs(left[i] - expected[i]));
        worstRight = std::max(worstRight, std::abs(right[i] - expected[i]));
    }
    // Without this, silence on both sides would pass the comparisons below, with a tolerance of 0.
    EXPECT_GT(peak, 0.01f);
    // The same processor, the same kernels, the same block-independent network: equal but for rounding
    // in the file.
    EXPECT_LE(worstLeft, 1e-6f * peak);
    // Relative to the loudest sample: with a peak of 0.5 a sample may differ by 0.0000005.
    EXPECT_LE(worstRight, 1e-6f * peak);
}

TEST(Vst3Host, ReportsTheRateBridgesDelayAsItsLatencyAndAnImpulseComesOutThere)
{
    // Switched off, the amplifier passes its input on, delayed by the latency it reports: 0 at the built-in
    // models' own 44.1 kHz, the rate bridge's delay at any other rate.
    const auto folder = juce::File::createTempFile("korvalin-latency");
    // createTempFile only picks an unused name; the folder has to be made before the renderer can
    // save into it.
    folder.createDirectory();
    const auto off = savedState(folder, {"--power", "off"});
    ASSERT_GT(off.getSize(), 0u);
    // The models' own rate, two above it and one below, so the bridge is met in both directions.
    for (const double rate : {44100.0, 48000.0, 96000.0, 22050.0})
    {
        auto plugin = loadPlugin();
        ASSERT_NE(plugin, nullptr);
        plugin->setStateInformation(off.getData(), static_cast<int>(off.getSize()));
        // 4096 samples leave ample room for the impulse to come out: the longest delay allowed
        // below is 960 samples, at 96 kHz.
        std::vector<float> impulse(8 * 512, 0.0f);
        impulse[0] = 1.0f;
        const auto heard = play(
            *plugin, impulse, [](int) {}, rate);
        // The wrapper tells the host of the new latency through the message thread.
        juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
        const int latency = plugin->getLatencySamples();
        // Compares two truths: the latency must be 0 at 44.1 kHz and must not be 0 at the other
        // rates.
        EXPECT_EQ(latency == 0, rate == 44100.0) << rate;
        // At most 10 ms, rounded up to a whole sample: 480 at 48 kHz, and 221 at 22.05 kHz, where
        // it is 220.5.
        EXPECT_LE(latency, static_cast<int>(std::ceil(0.01 * rate))) << rate;
        // Compared by magnitude, so a larger negative swing would count as the peak too.
        const auto peak = std::max_element(heard[0].begin(), heard[0].end(),
                                           [](float a, float b) { return std::abs(a) < std::abs(b); });
        EXPECT_EQ(peak - heard[0].begin(), latency) << rate;
        // Exact, so the delay must be a whole number of samples and the switched-off path must not
        // scale or filter the signal.
        EXPECT_EQ(*peak, 1.0f) << rate;
    }
    folder.deleteRecursively();
}

TEST(Vst3Host, APlayingInstanceTellsTheHostOfItsNewLatencyWhenACaptureOfAnotherRateLoads)
{
    const auto folder = juce::File::createTempFile("korvalin-latency");
    folder.createDirectory();
    const auto capture = juce::File(KORVALIN_FIXTURES_DIR).getChildFile("nam/standard.nam"); // 48 kHz
    const auto state = savedState(folder, {"--model", capture.getFullPathName()});
    ASSERT_GT(state.getSize(), 0u);
    auto plugin = loadPlugin();
    ASSERT_NE(plugin, nullptr);
    // Prepared before the state arrives and not released in between, so the change of latency has
    // to come from loading the capture and not from a new prepareToPlay.
    plugin->prepareToPlay(44100.0, 512);
    juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
    EXPECT_EQ(plugin->getLatencySamples(), 0) << "the built-in model plays at its own rate";
    plugin->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    // The news of the latency travels as a message, as in the test above, so it is read after the
    // loop has run.
    juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
    EXPECT_GT(plugin->getLatencySamples(), 0) << "the capture plays at 48 kHz behind the rate bridge";
    EXPECT_EQ(plugin->getTailLengthSeconds(), 0.0);
    plugin->releaseResources();
    folder.deleteRecursively();
}

TEST(Vst3Host, PlaysTheCleanModelFromTheFirstBlockAndOpeningThePanelMidStreamChangesNothing)
{
    // Two instances get the same signal: one never has an editor and gives the reference, the
    // other has one opened and closed while it plays.
    auto never = loadPlugin(), opened = loadPlugin();
    ASSERT_NE(never, nullptr);
    ASSERT_NE(opened, nullptr);
    const auto guitar = offline::guitarLike(16 * 512, 48000.0);
    const auto expected = play(*never, guitar);
    float peak = 0.0f;
    for (const float sample : expected[0])
        peak = std::max(peak, std::abs(sample));
    EXPECT_GT(peak, 0.01f);
    // The same signal went into both inputs, so the outputs must agree to the last bit.
    EXPECT_EQ(expected[0], expected[1]);

    std::unique_ptr<juce::AudioProcessorEditor> editor;
    const auto heard = play(*opened, guitar,
                            [&](int block)
                            {
                                // Of the 16 blocks, 0 to 2 play without the panel, 3 to 8 with it
                                // open and 9 to 15 after it has closed. The message loop runs
                                // before each block, so the panel's work falls between blocks of
                                // the stream.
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
    // A copy of the fixture, since the test deletes the file later on.
    const auto capture = folder.getChildFile("my amp.nam");
    ASSERT_TRUE(juce::File(KORVALIN_FIXTURES_DIR).getChildFile("nam/standard.nam").copyFileTo(capture));
    const auto state = savedState(folder, {"--channel", "lead", "--lead-gain", "14", "--master", "-6",
                                           "--model", capture.getFullPathName()});
    ASSERT_GT(state.getSize(), 0u);

    const auto guitar = offline::guitarLike(24 * 512, 48000.0);
    auto first = loadPlugin();
    ASSERT_NE(first, nullptr);
    first->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    // The reference comes from the state as the renderer saved it. What the plug-in saves itself,
    // taken after playing, is then given to the second and third instance, so both restoring and
    // saving are covered.
    const auto expected = play(*first, guitar);
    juce::MemoryBlock again;
    first->getStateInformation(again);

    auto second = loadPlugin();
    ASSERT_NE(second, nullptr);
    second->setStateInformation(again.getData(), static_cast<int>(again.getSize()));
    EXPECT_EQ(play(*second, guitar), expected);

    // Deleted once the second instance has played with the file still in place, so a difference in
    // the third can be put down to the missing file.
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
