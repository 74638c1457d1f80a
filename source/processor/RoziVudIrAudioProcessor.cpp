#include "RoziVudIrAudioProcessor.h"

#include "../editor/RoziVudIrAudioProcessorEditor.h"
#include "ProjectState.h"

#include <cstdint>
#include <cstring>

RoziVudIrAudioProcessor::RoziVudIrAudioProcessor()
    : AudioProcessor(BusesProperties()
                         .withInput("Input", juce::AudioChannelSet::stereo(), true)
                         .withOutput("Output", juce::AudioChannelSet::stereo(), true))
{
    // At construction rather than in prepareToPlay: a host may restore a project or render before it
    // prepares, and an LV2 host prepares on a thread of its own. A built-in model loads in a few
    // milliseconds.
    player.loadBuiltIn(panel.ampChannel);
}

RoziVudIrAudioProcessor::~RoziVudIrAudioProcessor() = default;

const juce::String RoziVudIrAudioProcessor::getName() const
{
    return "Korvalin";
}

void RoziVudIrAudioProcessor::prepareToPlay(double, int maximumExpectedSamplesPerBlock)
{
    player.prepare(maximumExpectedSamplesPerBlock);
}

void RoziVudIrAudioProcessor::releaseResources() {}

void RoziVudIrAudioProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    if (ampState.load(std::memory_order_relaxed) == 1)
        processSignalChain(buffer);

    const int numSamples = buffer.getNumSamples();
    for (int channel = 1; channel < buffer.getNumChannels(); ++channel)
        buffer.copyFrom(channel, 0, buffer, 0, 0, numSamples);
}

void RoziVudIrAudioProcessor::processSignalChain(juce::AudioBuffer<float>& buffer)
{
    const int numSamples = buffer.getNumSamples();
    jassert(getTotalNumInputChannels() <= FourBandEq::maxChannels);
    equaliser.process(buffer, numSamples, getTotalNumInputChannels());

    const bool clean = ampChannel.load(std::memory_order_relaxed) == 1;
    buffer.applyGain(0, numSamples,
                     clean ? cleanGainLinear.load(std::memory_order_relaxed)
                           : leadGainLinear.load(std::memory_order_relaxed));

    player.process(buffer, numSamples);

    buffer.applyGain(0, numSamples, masterLinear.load(std::memory_order_relaxed));
    if (const float level = player.levelAdjust(); level != 0.0f)
        buffer.applyGain(0, numSamples, level);

    // Channel 0 is what every output channel gets. A model that explodes, or input at the end of the float
    // range, would hand the host infinities or NaNs, which can silence a whole mix: such a block goes out
    // as silence instead, and the equaliser and the network recover from it on their own.
    if (buffer.getNumChannels() > 0 && !allFinite(buffer.getReadPointer(0), numSamples))
        buffer.clear(0, 0, numSamples);
}

double RoziVudIrAudioProcessor::getTailLengthSeconds() const
{
    return 0.0;
}

bool RoziVudIrAudioProcessor::acceptsMidi() const
{
    return false;
}

bool RoziVudIrAudioProcessor::producesMidi() const
{
    return false;
}

bool RoziVudIrAudioProcessor::isMidiEffect() const
{
    return false;
}

juce::AudioProcessorEditor* RoziVudIrAudioProcessor::createEditor()
{
    return new RoziVudIrAudioProcessorEditor(*this, *this);
}

bool RoziVudIrAudioProcessor::hasEditor() const
{
    return true;
}

int RoziVudIrAudioProcessor::getNumPrograms()
{
    return 1;
}

int RoziVudIrAudioProcessor::getCurrentProgram()
{
    return 0;
}

void RoziVudIrAudioProcessor::setCurrentProgram(int) {}

const juce::String RoziVudIrAudioProcessor::getProgramName(int)
{
    return {};
}

void RoziVudIrAudioProcessor::changeProgramName(int, const juce::String&) {}

bool RoziVudIrAudioProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    const auto output = layouts.getMainOutputChannelSet();
    // A host may ask the VST3 module for stereo in and mono out on a mono track (Ardour does) and then
    // send two channels each way whatever it was told. The framework's wrapper answers such a request
    // with its nearest accepted layout, mono to mono, and from then on hands processBlock silence and
    // clears the outputs, because two channels are not the one it expects. Offering stereo alone keeps
    // the layout at what the host sends, and a mono track is played through channel 0 as on any track.
    if (wrapperType == wrapperType_VST3 && output != juce::AudioChannelSet::stereo())
        return false;
    if (output != juce::AudioChannelSet::mono() && output != juce::AudioChannelSet::stereo())
        return false;
    return layouts.getMainInputChannelSet() == output;
}

bool RoziVudIrAudioProcessor::allFinite(const float* samples, int count) noexcept
{
    // Infinities and NaNs are the floats whose exponent bits are all set; adding one to such an exponent
    // carries into the sign bit. Integer arithmetic only, so the loop vectorises.
    std::uint32_t carries = 0;
    for (int i = 0; i < count; ++i)
    {
        std::uint32_t bits;
        std::memcpy(&bits, samples + i, sizeof(bits));
        carries |= (bits & 0x7f800000u) + 0x00800000u;
    }
    return (carries & 0x80000000u) == 0;
}

float RoziVudIrAudioProcessor::decibelToLinear(float dB)
{
    return PanelSettings::linearOf(dB);
}

void RoziVudIrAudioProcessor::setCleanGain(float dB)
{
    const std::lock_guard<std::mutex> lock(settingsLock);
    panel.cleanGainDb = dB;
    cleanGainLinear.store(decibelToLinear(dB), std::memory_order_relaxed);
}

void RoziVudIrAudioProcessor::setLeadGain(float dB)
{
    const std::lock_guard<std::mutex> lock(settingsLock);
    panel.leadGainDb = dB;
    leadGainLinear.store(decibelToLinear(dB), std::memory_order_relaxed);
}

void RoziVudIrAudioProcessor::setMaster(float dB)
{
    const std::lock_guard<std::mutex> lock(settingsLock);
    panel.masterDb = dB;
    masterLinear.store(decibelToLinear(dB), std::memory_order_relaxed);
}

void RoziVudIrAudioProcessor::setEqualiser(float bass, float middle, float treble, float presence)
{
    const std::lock_guard<std::mutex> lock(settingsLock);
    equaliser.setGains(bass, middle, treble, presence);
    panel.presenceDb = presence;
}

juce::Result RoziVudIrAudioProcessor::loadBuiltInModel()
{
    return player.loadBuiltIn(panelSettings().ampChannel);
}

PanelSettings RoziVudIrAudioProcessor::panelSettings() const
{
    const std::lock_guard<std::mutex> lock(settingsLock);
    return panel;
}

void RoziVudIrAudioProcessor::applyPanel(const PanelSettings& settings)
{
    const std::lock_guard<std::mutex> lock(settingsLock);
    panel = settings;
    ampState.store(settings.ampState, std::memory_order_relaxed);
    ampChannel.store(settings.ampChannel, std::memory_order_relaxed);
    cleanGainLinear.store(decibelToLinear(settings.cleanGainDb), std::memory_order_relaxed);
    leadGainLinear.store(decibelToLinear(settings.leadGainDb), std::memory_order_relaxed);
    masterLinear.store(decibelToLinear(settings.masterDb), std::memory_order_relaxed);
    equaliser.setGains(settings.activeBassDb(), settings.activeMiddleDb(), settings.activeTrebleDb(),
                       settings.presenceDb);
}

void RoziVudIrAudioProcessor::switchChannel()
{
    auto settings = panelSettings();
    if (settings.ampChannel == 0 || settings.ampChannel == 1)
    {
        // The channel first, so that the load picks the new channel's model.
        settings.ampChannel = 1 - settings.ampChannel;
        applyPanel(settings);
        player.loadBuiltIn(settings.ampChannel);
    }
    const std::lock_guard<std::mutex> lock(settingsLock);
    refusalNote = {};
    keptTone.reset();
}

juce::Result RoziVudIrAudioProcessor::loadToneFile(juce::File file)
{
    const auto loaded = player.loadFile(file);
    const std::lock_guard<std::mutex> lock(settingsLock);
    toneFolder = file.getParentDirectory();
    refusalNote = loaded.wasOk() ? juce::String()
                                 : "Not loaded: " + file.getFileName() + ": " + loaded.getErrorMessage();
    if (loaded.wasOk())
        keptTone.reset();
    return loaded;
}

AmpControls::ToneLine RoziVudIrAudioProcessor::toneLine() const
{
    const Tone playing = player.playing();
    const juce::String name = playing.name() + (playing.savedCopy ? " (from the project)" : "");
    const std::lock_guard<std::mutex> lock(settingsLock);
    if (refusalNote.isEmpty())
        return {name, false};
    const juce::String builtIn =
        juce::String("the built-in ") + (playing.builtInChannel == 0 ? "lead" : "clean") + " model";
    return {refusalNote + "; playing " + (playing.fromFile ? name : builtIn), true};
}

juce::File RoziVudIrAudioProcessor::lastToneFolder() const
{
    const std::lock_guard<std::mutex> lock(settingsLock);
    return toneFolder;
}

void RoziVudIrAudioProcessor::getStateInformation(juce::MemoryBlock& destData)
{
    ProjectState state;
    {
        const std::lock_guard<std::mutex> lock(settingsLock);
        state.panel = panel;
        state.toneFolder = toneFolder;
        if (keptTone)
            state.tone = *keptTone;
    }
    if (!state.tone.fromFile)
        state.tone = player.playing();
    destData = ProjectState::write(state);
}

void RoziVudIrAudioProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    const auto restored =
        ProjectState::read(data, sizeInBytes > 0 ? static_cast<std::size_t>(sizeInBytes) : 0);
    const auto& state = restored.state;
    applyPanel(state.panel);
    // A saved tone that does not load today gives way to the channel's built-in model, and is saved again
    // as it was, so that reopening and saving loses nothing.
    const auto loaded = state.tone.fromFile ? player.loadTone(state.tone) : juce::Result::ok();
    if (!state.tone.fromFile || loaded.failed())
        player.loadBuiltIn(state.panel.ampChannel);
    {
        const std::lock_guard<std::mutex> lock(settingsLock);
        toneFolder = state.toneFolder;
        keptTone.reset();
        juce::StringArray notes;
        if (loaded.failed())
        {
            notes.add("Not loaded: " + state.tone.name() + ": " + loaded.getErrorMessage());
            keptTone = state.tone;
        }
        if (!restored.problems.isEmpty())
            notes.add("Not restored: " + restored.problems.joinIntoString(", "));
        refusalNote = notes.joinIntoString("; ");
    }
    changes.sendChangeMessage();
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new RoziVudIrAudioProcessor();
}
