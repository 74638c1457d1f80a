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

void RoziVudIrAudioProcessor::prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock)
{
    hostRate = sampleRate > 0.0 ? sampleRate : FourBandEq::defaultSampleRate;
    hostBlockSize = std::max(maximumExpectedSamplesPerBlock, 1);
    preparing = true;
    player.prepare(hostBlockSize);
    preparing = false;
}

int RoziVudIrAudioProcessor::bridgedChannels() const
{
    return juce::jlimit(1, RateBridge::maxOutputChannels, getTotalNumOutputChannels());
}

void RoziVudIrAudioProcessor::prepareFor(const ModelFacts& model)
{
    const double modelRate = model.sampleRate;
    nextLoudness = model.loudness;
    nextBridged = {hostRate, modelRate, hostBlockSize, bridgedChannels()};
    if (nextBridged == bridged)
        return;
    // A rate the bridge cannot convert between leaves the chain at the host's rate, as before it had one.
    nextBridge = std::make_unique<RateBridge>();
    nextBridge->prepare(hostRate, modelRate, hostBlockSize, nextBridged.channels);
    nextDryDelay = std::make_unique<DryDelay>();
    nextDryDelay->prepare(maxLayoutChannels, nextBridge->getLatencySamples());
    nextChainRate = nextBridge->isResampling() ? modelRate : hostRate;
}

void RoziVudIrAudioProcessor::takeUp() noexcept
{
    {
        const std::lock_guard<std::mutex> lock(levelLock);
        loudness = nextLoudness;
        normaliseLinear.store(normalisingFactor(normaliseSwitch, loudness), std::memory_order_relaxed);
    }
    if (nextBridge == nullptr)
        return;
    std::swap(bridge, nextBridge);
    std::swap(dryDelay, nextDryDelay);
    bridged = nextBridged;
    chainRate = nextChainRate;
    equaliser.setSampleRate(chainRate);
}

void RoziVudIrAudioProcessor::followed()
{
    // What nextBridge holds now is the bridge the swap replaced.
    const bool changed = nextBridge != nullptr;
    nextBridge.reset();
    nextDryDelay.reset();
    if (!changed && !preparing)
        return;
    {
        const std::lock_guard<std::mutex> lock(cabinetLock);
        if (preparing)
            cabinet.prepare(chainRate, std::max(bridge->getMaxChainSamples(), hostBlockSize));
        else
            cabinet.followRate(chainRate);
    }
    setLatencySamples(bridge->getLatencySamples());
}

void RoziVudIrAudioProcessor::releaseResources() {}

void RoziVudIrAudioProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    // The chain writes each of its channels (at equal rates the host's own, up to two): the track's
    // first channel, or a stereo cabinet's two. Off, the first channel passes on unchanged, delayed by the
    // latency the host was told, on every output.
    if (ampState.load(std::memory_order_relaxed) == 1)
    {
        bridge->process(buffer, [this](juce::AudioBuffer<float>& chain) { runChain(chain); });
        copyFirstChannel(buffer, bridge->getOutputChannels());
    }
    else
    {
        dryDelay->process(buffer);
        copyFirstChannel(buffer, 1);
    }
}

void RoziVudIrAudioProcessor::processBlockBypassed(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    dryDelay->process(buffer);
}

void RoziVudIrAudioProcessor::copyFirstChannel(juce::AudioBuffer<float>& buffer, int from)
{
    for (int channel = from; channel < buffer.getNumChannels(); ++channel)
        buffer.copyFrom(channel, 0, buffer, 0, 0, buffer.getNumSamples());
}

void RoziVudIrAudioProcessor::runChain(juce::AudioBuffer<float>& chain)
{
    const int numSamples = chain.getNumSamples();
    const int numChannels = chain.getNumChannels();
    // At the model's rate the chain gets the track's first channel alone: our format's models of two
    // inputs hear it on both.
    if (bridge->isResampling())
        copyFirstChannel(chain, 1);
    jassert(getTotalNumInputChannels() <= FourBandEq::maxChannels);
    equaliser.process(chain, numSamples, std::min(getTotalNumInputChannels(), numChannels));

    const bool clean = ampChannel.load(std::memory_order_relaxed) == 1;
    chain.applyGain(0, numSamples,
                    clean ? cleanGainLinear.load(std::memory_order_relaxed)
                          : leadGainLinear.load(std::memory_order_relaxed));

    player.process(chain, numSamples);

    // A model that explodes, or input at the end of the float range, would hand on infinities or NaNs,
    // which can silence a whole mix and would ring through the cabinet for its whole length: such a block
    // goes on as silence instead, and the equaliser and the network recover from it on their own.
    if (numChannels > 0 && !allFinite(chain.getReadPointer(0), numSamples))
        chain.clear(0, 0, numSamples);
    copyFirstChannel(chain, cabinet.process(chain.getArrayOfWritePointers(), numChannels, numSamples));

    chain.applyGain(0, numSamples, masterLinear.load(std::memory_order_relaxed));
    chain.applyGain(0, numSamples, normaliseLinear.load(std::memory_order_relaxed));
    if (const float level = player.levelAdjust(); level != 0.0f)
        chain.applyGain(0, numSamples, level);

    for (int channel = 0; channel < numChannels; ++channel)
        if (!allFinite(chain.getReadPointer(channel), numSamples))
            chain.clear(channel, 0, numSamples);
}

double RoziVudIrAudioProcessor::getTailLengthSeconds() const
{
    return tailSeconds.load(std::memory_order_relaxed);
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
    setPanel(settings);
    tellHostTheProjectChanged();
}

void RoziVudIrAudioProcessor::setPanel(const PanelSettings& settings)
{
    followCabinetSwitch(settings.cabinetOn);
    {
        const std::lock_guard<std::mutex> lock(levelLock);
        normaliseSwitch = settings.normalise;
        normaliseLinear.store(normalisingFactor(normaliseSwitch, loudness), std::memory_order_relaxed);
    }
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

float RoziVudIrAudioProcessor::normalisingFactor(int normalise, const std::optional<double>& loudness)
{
    if (normalise != 1 || !loudness)
        return 1.0f;
    return static_cast<float>(std::pow(10.0, (normalisedLoudnessDb - *loudness) / 20.0));
}

void RoziVudIrAudioProcessor::followCabinetSwitch(int cabinetOn)
{
    const std::lock_guard<std::mutex> lock(cabinetLock);
    cabinet.setEnabled(cabinetOn == 1);
    const auto& ir = cabinet.getImpulseResponse();
    tailSeconds.store(cabinet.isEnabled() && !ir.isEmpty() ? ir.getNumSamples() / ir.getSampleRate() : 0.0,
                      std::memory_order_relaxed);
}

juce::Result RoziVudIrAudioProcessor::loadCabinetFile(juce::File file)
{
    juce::Result loaded = juce::Result::ok();
    {
        const std::lock_guard<std::mutex> lock(cabinetLock);
        loaded = cabinet.load(file);
    }
    followCabinetSwitch(panelSettings().cabinetOn);
    {
        const std::lock_guard<std::mutex> lock(settingsLock);
        cabinetFolder = file.getParentDirectory();
        if (loaded.wasOk())
            cabinetFile = file;
        // The reader names the file by its path; the line names it as the tone line does.
        cabinetNote = loaded.wasOk()
                          ? juce::String()
                          : "Not loaded: " +
                                loaded.getErrorMessage().replace(file.getFullPathName(), file.getFileName());
    }
    tellHostTheProjectChanged();
    return loaded;
}

AmpControls::StatusLine RoziVudIrAudioProcessor::cabinetLine() const
{
    bool none;
    {
        const std::lock_guard<std::mutex> lock(cabinetLock);
        none = cabinet.getImpulseResponse().isEmpty();
    }
    const std::lock_guard<std::mutex> lock(settingsLock);
    const juce::String name = none ? juce::String() : cabinetFile.getFileName();
    if (cabinetNote.isEmpty())
        return {name, false};
    return {cabinetNote + "; playing " + (none ? juce::String("no cabinet") : name), true};
}

juce::File RoziVudIrAudioProcessor::lastCabinetFolder() const
{
    const std::lock_guard<std::mutex> lock(settingsLock);
    return cabinetFolder;
}

void RoziVudIrAudioProcessor::switchChannel()
{
    auto settings = panelSettings();
    if (settings.ampChannel == 0 || settings.ampChannel == 1)
    {
        // The channel first, so that the load picks the new channel's model.
        settings.ampChannel = 1 - settings.ampChannel;
        setPanel(settings);
        player.loadBuiltIn(settings.ampChannel);
    }
    {
        const std::lock_guard<std::mutex> lock(settingsLock);
        refusalNote = {};
        keptTone.reset();
    }
    tellHostTheProjectChanged();
}

juce::Result RoziVudIrAudioProcessor::loadToneFile(juce::File file)
{
    const auto loaded = player.loadFile(file);
    {
        const std::lock_guard<std::mutex> lock(settingsLock);
        toneFolder = file.getParentDirectory();
        refusalNote = loaded.wasOk() ? juce::String()
                                     : "Not loaded: " + file.getFileName() + ": " + loaded.getErrorMessage();
        if (loaded.wasOk())
            keptTone.reset();
    }
    tellHostTheProjectChanged();
    return loaded;
}

AmpControls::StatusLine RoziVudIrAudioProcessor::toneLine() const
{
    const Tone playing = player.playing();
    bool unmeasured;
    {
        const std::lock_guard<std::mutex> lock(levelLock);
        unmeasured = normaliseSwitch == 1 && !loudness && player.playsCapture();
    }
    const juce::String name = playing.name() + (playing.savedCopy ? " (from the project)" : "") +
                              (unmeasured ? " (states no loudness: plays as captured)" : "");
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
        state.cabinetFile = cabinetFile;
        state.cabinetFolder = cabinetFolder;
        if (keptTone)
            state.tone = *keptTone;
    }
    {
        const std::lock_guard<std::mutex> lock(cabinetLock);
        state.cabinet = cabinet.getImpulseResponse();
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
    {
        // The cabinet before the switch follows the panel, so that a cabinet switched on comes in once.
        const std::lock_guard<std::mutex> lock(cabinetLock);
        if (state.cabinet.isEmpty())
            cabinet.unload();
        else
            cabinet.load(state.cabinet);
    }
    setPanel(state.panel);
    // A saved tone that does not load today gives way to the channel's built-in model, and is saved again
    // as it was, so that reopening and saving loses nothing.
    const auto loaded = state.tone.fromFile ? player.loadTone(state.tone) : juce::Result::ok();
    if (!state.tone.fromFile || loaded.failed())
        player.loadBuiltIn(state.panel.ampChannel);
    {
        const std::lock_guard<std::mutex> lock(settingsLock);
        toneFolder = state.toneFolder;
        cabinetFile = state.cabinetFile;
        cabinetFolder = state.cabinetFolder;
        cabinetNote = {};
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

void RoziVudIrAudioProcessor::tellHostTheProjectChanged()
{
    // The settings are no host parameters: without this a host would not know that its project changed,
    // and would close it without asking to save.
    updateHostDisplay(ChangeDetails().withNonParameterStateChanged(true));
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new RoziVudIrAudioProcessor();
}
